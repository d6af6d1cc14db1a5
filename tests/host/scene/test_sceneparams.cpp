// A description's entries as files and front ends name them, and their hard ranges: a description
// built by hand with shared labels, nested groups, buttons of both kinds, separators and every form of
// range, checked against hand-written names and answers.
#include <gtest/gtest.h>

#include <limits>

#include "host/scene/gedata.h"
#include "host/scene/sceneparams.h"

namespace
{
void Add(Description& d, Int32 id, Int32 dtype, Int32 parent, const char* name, BaseContainer attributes = {})
{
  if (name)
    attributes.SetString(DESC_NAME, name);
  ASSERT_TRUE(d.SetParameter(ParameterId(id, dtype), attributes, parent));
}

// Outer { Iterations, Inner { Iterations, Depth }, Other { Depth } } and a panel of buttons: a plain
// button, an icon entry that acts as one (labelled by its cycle), an empty static separator and a title.
void Build(Description& d)
{
  Add(d, 100, DTYPE_GROUP, 0, "Outer");
  Add(d, 1001, DTYPE_LONG, 100, "Iterations");
  Add(d, 200, DTYPE_GROUP, 100, "Inner");
  Add(d, 2001, DTYPE_LONG, 200, "Iterations");
  Add(d, 2002, DTYPE_REAL, 200, "Depth");
  Add(d, 300, DTYPE_GROUP, 100, "Other");
  Add(d, 3001, DTYPE_REAL, 300, "Depth");
  Add(d, 400, DTYPE_GROUP, 0, "Panel");
  Add(d, 4001, DTYPE_BUTTON, 400, "Apply");
  BaseContainer icon;
  BaseContainer label;
  label.SetString(0, "Noise");
  icon.SetContainer(DESC_CYCLE, label);
  icon.SetInt32(DESC_CUSTOMGUI, CUSTOMGUI_ICONCYCLE);
  Add(d, 4002, DTYPE_LONG, 400, nullptr, icon);
  Add(d, 4003, DTYPE_STATIC, 400, "");
  Add(d, 4004, DTYPE_TITLE, 400, "Generators");
}
} // namespace

TEST(SceneParamsTest, EachValueAndButtonGoesByOneNameAndSeparatorsByNone)
{
  Description d;
  Build(d);
  struct Want
  {
    Int32 id;
    Bool button;
    const char* name;
  };
  const Want want[] = {
    {1001, false, "Outer/Iterations"}, {2001, false, "Inner/Iterations"}, {2002, false, "Inner/Depth"},
    {3001, false, "Other/Depth"},      {4001, true, "Apply"},             {4002, true, "Noise"},
  };
  const std::vector<host::NamedEntry> named = host::ListNamedEntries(d);
  ASSERT_EQ(named.size(), std::size(want));
  for (std::size_t i = 0; i < named.size(); ++i)
  {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(named[i].entry->id.id, want[i].id);
    EXPECT_EQ(named[i].button, want[i].button);
    EXPECT_EQ(named[i].name, want[i].name);
  }
  EXPECT_FALSE(host::IsButtonEntry(*d.FindEntry(4003)));
  EXPECT_EQ(host::EntryLabel(*d.FindEntry(4002)), "Noise");
}

TEST(SceneParamsTest, AKeyMayPutTheGroupsAroundAnEntryBeforeItsLabel)
{
  Description d;
  Build(d);
  struct Case
  {
    const char* key;
    Int32 id;
    Bool names;
  };
  const Case cases[] = {
    {"Depth", 2002, true},
    {"Inner/Depth", 2002, true},
    {"Outer/Depth", 2002, true},          // an outer group alone
    {"Outer/Inner/Depth", 2002, true},    // the whole path
    {"Inner/Outer/Depth", 2002, false},   // groups out of order
    {"Inner/Inner/Depth", 2002, false},   // a group written twice
    {"Other/Depth", 2002, false},
    {"Other/Depth", 3001, true},
    {"/Depth", 2002, false},
    {"Depth/", 2002, false},
    {"Noise", 4002, true},                // an icon entry by its cycle's label
    {"Panel/Noise", 4002, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(host::KeyNamesEntry(d, *d.FindEntry(c.id), String(c.key)), c.names);
  }
}

TEST(SceneParamsTest, RangesInWordsAndTheValuesOutsideThem)
{
  const auto entry = [](std::optional<GeData> lo, std::optional<GeData> hi, Bool above) {
    DescriptionEntry e;
    if (lo)
      e.attributes.SetData(DESC_MIN, *lo);
    if (hi)
      e.attributes.SetData(DESC_MAX, *hi);
    if (above)
      e.attributes.SetBool(DESC_MINEX, true);
    return e;
  };
  const Float nan = std::numeric_limits<Float>::quiet_NaN();
  struct Case
  {
    const char* name;
    DescriptionEntry entry;
    const char* words;
    GeData value;
    const char* outside;   // empty: inside
  };
  const Case cases[] = {
    {"none", entry({}, {}, false), "", GeData(-1e300), ""},
    {"both, inside", entry(GeData(Int32(0)), GeData(Int32(60)), false), "0 to 60", GeData(Int32(60)), ""},
    {"both, above", entry(GeData(Int32(0)), GeData(Int32(60)), false), "0 to 60", GeData(Int32(61)),
     "value 61 is out of range (0 to 60)"},
    {"minimum", entry(GeData(Int32(2)), {}, false), "minimum 2", GeData(Int32(1)), "value 1 is out of range (minimum 2)"},
    {"maximum", entry({}, GeData(1.5), false), "maximum 1.5", GeData(2.0), "value 2 is out of range (maximum 1.5)"},
    {"above 0, at 0", entry(GeData(0.0), {}, true), "above 0", GeData(0.0), "value 0 is out of range (above 0)"},
    {"above 0, just above", entry(GeData(0.0), {}, true), "above 0", GeData(std::numeric_limits<Float>::denorm_min()), ""},
    {"above with a maximum", entry(GeData(0.0), GeData(10.0), true), "above 0, maximum 10", GeData(10.0), ""},
    {"NaN", entry(GeData(0.0), {}, true), "above 0", GeData(nan), "value NaN is out of range (above 0)"},
    {"a Float against an Int32 range", entry(GeData(Int32(1)), {}, false), "minimum 1", GeData(0.5),
     "value 0.5 is out of range (minimum 1)"},
    {"not a number", entry(GeData(Int32(1)), {}, false), "minimum 1", GeData(String("x")), ""},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::RangeText(c.entry), c.words);
    const std::optional<String> outside = host::OutsideRange(c.entry, c.value);
    EXPECT_EQ(outside.value_or(String()), c.outside);
  }
}
