// Text over a front-end image, as the viewport draws the HUD line over the view: white 5 x 7 pixel
// letters with a dark one-pixel rim, so the line reads on light and dark terrain and on the transparent
// parts of a top view (which the rim and the letters make opaque). A line longer than the image is wide
// wraps onto lines below, so the whole of it shows.
#pragma once

#include <vector>

#include "pngwriter.h"

namespace host::app
{
// Width and height of one character cell in pixels (the letter and the space to the next).
inline constexpr Int32 HUDTEXT_ADVANCE = 6;
inline constexpr Int32 HUDTEXT_HEIGHT = 7;
// From one line of wrapped text to the next: the letters, their rim above and below, and a pixel apart.
inline constexpr Int32 HUDTEXT_LINE_ADVANCE = HUDTEXT_HEIGHT + 3;

// Draws text with its first cell's top-left corner at (x, y), clipped to the image. Printable ASCII is
// drawn as itself; every other character (a control or a whole non-ASCII UTF-8 sequence) as '?'.
void DrawText(RgbaImage& image, Int32 x, Int32 y, const String& text);

// The lines text takes where at most `columns` characters fit on a line: broken at spaces (the space at
// a break is dropped), and a word longer than a line cut where the line is full. Characters are counted
// and kept as DrawText shows them (one per UTF-8 sequence). With fewer than one column: one line.
std::vector<String> WrapText(const String& text, Int32 columns);

// Draws text as DrawText does from (x, y), wrapped (WrapText) so that every character with its rim
// stays left of the image's right edge, the lines HUDTEXT_LINE_ADVANCE apart; answers the line count.
Int32 DrawWrappedText(RgbaImage& image, Int32 x, Int32 y, const String& text);
} // namespace host::app
