// The module's ids that the front end itself uses, as stored documents and the module's registrations
// give them: the host knows the module only through them, never through the module's headers.
#pragma once

#include "host/core/types.h"

namespace host::app
{
// The terrain object: its type, resolution parameters, map export mode (0 heights, 1 slopes) and
// export button.
inline constexpr Int32 TERRAIN_OBJECT_TYPE = 1054563;
inline constexpr Int32 TERRAIN_RESOLUTION_X = 10002;
inline constexpr Int32 TERRAIN_RESOLUTION_Z = 10003;
inline constexpr Int32 TERRAIN_EXPORT_MODE = 10090;
inline constexpr Int32 TERRAIN_EXPORT_MODE_SLOPES = 1;
inline constexpr Int32 TERRAIN_EXPORT_BUTTON = 10091;
// Every operator's map export button.
inline constexpr Int32 OPERATOR_EXPORT_BUTTON = 1091;
// The preferences container (and page) with the resolution cap, as the module reads it (4000 when
// missing), and the HUD's text position.
inline constexpr Int32 OGX_PREFERENCES = 1055624;
inline constexpr Int32 PREF_MAX_RESOLUTION = 1000;
inline constexpr Int32 DEFAULT_MAX_RESOLUTION = 4000;
inline constexpr Int32 PREF_HUD_TEXT_POSITION = 10010;
// The About command.
inline constexpr Int32 ABOUT_COMMAND = 1054744;
} // namespace host::app
