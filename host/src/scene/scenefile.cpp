// Scene documents as JSON (the format is described in scenefile.h). nlohmann-json stays inside this
// unit: its exceptions are caught here and turned into errors that name the file and the place.
#include "host/scene/scenefile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "host/core/filetarget.h"
#include "host/scene/hyperfile.h"
#include "host/scene/messages.h"
#include "host/scene/sceneparams.h"
#include "internal.h"
#include "jsondoc.h"
#include "jsontext.h"

using ojson = nlohmann::ordered_json;

namespace
{
// The text the top-level "format" member must hold: Document writes it, and Build refuses a file
// whose "format" is anything else.
constexpr const char* FORMAT_NAME = "ogx-scene";

// ---------------------------------------------------------------------------------------------------
// Custom data registry

struct CustomRegistry
{
  // FindCustomType and RegisterCustomDataType both hold this lock for every read and write of
  // types.
  std::mutex mutex;
  // Custom data type id to the allocator that makes an empty instance of that type.
  // RegisterCustomDataType fills it, and ReadValue looks an id up here when it meets a {"Custom":
  // ...} value.
  std::unordered_map<Int32, host::CustomDataAllocator> types;
};

// A function-local static is built on first use, so it exists before any registration whatever
// order static initialisation takes. The language makes that first construction thread-safe.
CustomRegistry& Customs()
{
  static CustomRegistry r;
  return r;
}

// Copies the allocator out under the lock, or returns null for an id nobody registered. The caller
// then calls it without holding the lock.
host::CustomDataAllocator FindCustomType(Int32 type)
{
  CustomRegistry& r = Customs();
  std::lock_guard lock(r.mutex);
  auto it = r.types.find(type);
  return it == r.types.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------
// Shared helpers

String Join(const String& path, const String& part)
{
  // Builds the paths that error messages name, such as "objects[0].tags[1].params.1003". An empty
  // path gives the part alone, and index parts join without a dot: Join("objects[0]", "name") is
  // "objects[0].name", Join("objects[0]", "[2]") is "objects[0][2]".
  if (path.IsEmpty())
    return part;
  return part.starts_with("[") ? path + part : path + "." + part;
}

String Index(const char* name, std::size_t i)
{
  // Index("children", 2) gives "children[2]", the part NodeList hands to Join for each node of a
  // list.
  return String(name) + "[" + String::IntToString(static_cast<Int>(i)) + "]";
}

Bool IsValidUtf8(const String& s)
{
  // The bytes are read as unsigned so that the lead-byte tests work on values above 0x7F.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;)
  {
    const unsigned char c = p[i];
    // len is the length of the sequence that starts at i; cp collects the code point it encodes,
    // so the range tests below can run.
    std::size_t len = 0;
    UInt32 cp = 0;
    // An ASCII byte stands alone. Any lead byte that matches none of the patterns below, such as a
    // stray continuation byte 10xxxxxx or 11111xxx, falls to the final else and fails.
    if (c < 0x80)
    {
      ++i;
      continue;
    }
    else if ((c & 0xE0) == 0xC0)
    {
      // A 110xxxxx lead starts a two-byte sequence, and its low five bits begin the code point;
      // the three- and four-byte leads below keep four and three bits.
      len = 2;
      cp = c & 0x1F;
    }
    else if ((c & 0xF0) == 0xE0)
    {
      len = 3;
      cp = c & 0x0F;
    }
    else if ((c & 0xF8) == 0xF0)
    {
      len = 4;
      cp = c & 0x07;
    }
    else
      return false;
    // A sequence cut off by the end of the string fails rather than reading past it.
    if (i + len > n)
      return false;
    // Each continuation byte must be 10xxxxxx and adds six bits: C3 A9 gives (0x03 << 6) | 0x29 =
    // 0xE9.
    for (std::size_t k = 1; k < len; ++k)
    {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    // Skips the whole sequence once it has passed every check.
    i += len;
  }
  return true;
}

// The kind with its article, for messages such as "type N is a tag, not an object". A kind this
// switch does not list falls through to "a node".
const char* KindName(NODEKIND kind)
{
  switch (kind)
  {
    case NODEKIND::OBJECT: return "an object";
    case NODEKIND::TAG: return "a tag";
    case NODEKIND::SHADER: return "a shader";
    case NODEKIND::MATERIAL: return "a material";
    case NODEKIND::DOCUMENT: return "a document";
    case NODEKIND::SCENEHOOK: return "a scene hook";
  }
  return "a node";
}

// ---------------------------------------------------------------------------------------------------
// Parameters as a node's description gives them (format 2)

using host::DescriptionPtr;

// The parameter's name from its DESC_NAME attribute, used to name it in the cycle-label messages.
String EntryName(const DescriptionEntry& e)
{
  return e.attributes.GetString(DESC_NAME);
}

// "a Float", "an Int32" ... for messages about a value of that type.
String WithArticle(const String& typeName)
{
  // Only the uppercase vowels count, since type names start with a capital: "Int32" gives "an
  // Int32" and "Float" gives "a Float". An empty name gets "a ".
  const Bool vowel = typeName.IsPopulated() && String("AEIOU").find(typeName[0]) != String::npos;
  return (vowel ? "an " : "a ") + typeName;
}

// A value written as an object with one member naming its type ({"Float": 1.5}), as opposed to a plain
// JSON value read as the parameter's type.
Bool IsTypedValue(const host::json::Value& j)
{
  // The names ReadValue accepts as a value's type. The transparent std::less<> lets a string_view
  // key be looked up without building a std::string.
  static const std::set<std::string_view, std::less<>> TYPES = {"Int32", "Int64", "Float", "Bool", "String", "Vector",
                                                                 "Matrix", "None", "Link", "Container", "Custom"};
  // Only a lone member whose key is one of these names marks a typed value. Any other object, such
  // as {"x": 1}, goes on to ReadDescribedValue's plain branch and is read by the entry's own data
  // type.
  return j.IsObject() && j.Size() == 1 && TYPES.count((*j.begin()).Key()) != 0;
}

// Why a value cannot be the parameter's, or nothing when its type fits: the value's type is the entry's
// data type; a Bool parameter holds an Int32 of 0 or 1 (how Bools are stored).
std::optional<String> WrongType(const DescriptionEntry& entry, const GeData& value)
{
  // dtype is the type the description declares; type is the type of the value read from the file.
  const Int32 dtype = entry.id.dtype;
  const Int32 type = value.GetType();
  if (dtype == DTYPE_BOOL)
  {
    // A Bool parameter takes only an Int32 of 0 or 1. An Int32 of 2 gives "expected a Bool (got an
    // Int32 other than 0 or 1)", and a Float gives "expected a Bool (got a Float)".
    if (type == DA_LONG && (value.GetInt32() == 0 || value.GetInt32() == 1))
      return std::nullopt;
    return "expected a Bool (got " +
           (type == DA_LONG ? String("an Int32 other than 0 or 1") : WithArticle(host::SceneValueTypeName(type))) + ")";
  }
  // Every other type must match exactly: an Int32 given to a Float parameter gives "expected a
  // Float (got an Int32)".
  if (type == dtype)
    return std::nullopt;
  return "expected " + WithArticle(host::SceneValueTypeName(dtype)) + " (got " +
         WithArticle(host::SceneValueTypeName(type)) + ")";
}

using host::OutsideRange;

// One node type's description, with its parameters by name.
class Schema
{
public:
  // The node's description as the host builds it for the interface; null when the node has none.
  static Result<std::unique_ptr<Schema>> Of(BaseList2D* node)
  {
    // DescriptionPtr owns the allocation, so every return below releases it unless the Schema
    // takes it over.
    DescriptionPtr description(Description::Alloc());
    if (!description)
      return OutOfMemoryError("could not allocate a description");
    DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
    // A GetDescription that fails and one that yields no entries are both read as "no
    // description".
    if (!node->GetDescription(description.get(), flags) || description->GetEntryCount() == 0)
    {
      // A resource that cannot be read is the module's fault, not the file's: its parameters would
      // otherwise be read as if the type had no description, and blamed on the file.
      if (const String problem = host::DescriptionResourceProblem(node->GetType()); problem.IsPopulated())
        return IllegalStateError(problem);
      // A null Schema is success. Callers then treat the type as having no description: Saver
      // writes everything as "params", and Build reads that unchecked through ReadParams.
      return std::unique_ptr<Schema>();
    }
    // Messages name the type by its plug-in's description text; built-in types and plug-ins
    // without one fall back to "type <id>".
    const host::PluginEntry* plugin = host::FindPlugin(node->GetType());
    String typeName = plugin && plugin->description.IsPopulated() ? plugin->description
                                                                   : "type " + String::IntToString(node->GetType());
    return std::unique_ptr<Schema>(new Schema(std::move(description), std::move(typeName)));
  }

  // The entry a key of a params object names: a decimal id, a parameter's name, or its name with the
  // names of groups around it before it ("Noise/Scale"), as sceneparams.h has it. Errors are the message
  // alone.
  Result<const DescriptionEntry*> Resolve(std::string_view key) const
  {
    // A key from_chars consumes to its end is read as an id; "1e3" or "+5" stop early or fail, so
    // they go on to the name lookup below.
    Int32 id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    if (ec == std::errc() && end == key.data() + key.size())
    {
      // The round trip refuses spellings from_chars takes but IntToString never writes, such as
      // "01003" or "-0". Such a key is not tried as a name either.
      if (String::IntToString(id).GetStd() != key)
        return IllegalArgumentError("not a parameter id (decimal Int32)");
      const DescriptionEntry* e = _description->FindEntry(id);
      if (!e)
        return IllegalArgumentError(_typeName + " has no parameter " + String::IntToString(id));
      // Groups, buttons, separators and titles have ids in the description, but a container holds
      // no value for them.
      if (!host::IsValueEntry(*e))
        return IllegalArgumentError(_typeName + "'s " + String::IntToString(id) + " (" + host::EntryLabel(*e) +
                                    ") holds no value (it is a group, button, separator or title)");
      return e;
    }
    // Name path: every named entry that is not a button and that the key names counts, by its name
    // alone or with the group names before it, as KeyNamesEntry decides.
    const String name(std::string{key});
    std::vector<const host::NamedEntry*> found;
    for (const host::NamedEntry& n : _named)
      if (!n.button && host::KeyNamesEntry(*_description, *n.entry, name))
        found.push_back(&n);
    // A name that fits exactly one entry resolves to it.
    if (found.size() == 1)
      return found[0]->entry;
    if (found.empty())
      return IllegalArgumentError(_typeName + " has no parameter \"" + name + "\"");
    // Candidates are sorted by id so the message lists them in a fixed order, for example: 1003
    // "Scale", 2005 "Scale".
    std::sort(found.begin(), found.end(),
              [](const host::NamedEntry* a, const host::NamedEntry* b) { return a->entry->id.id < b->entry->id.id; });
    String candidates;
    for (const host::NamedEntry* n : found)
      candidates += (candidates.IsEmpty() ? "" : ", ") + String::IntToString(n->entry->id.id) + " \"" + n->name + "\"";
    return IllegalArgumentError(_typeName + " has more than one parameter \"" + name + "\" (" + candidates +
                                "): write the id or the group's name before it");
  }

  // The value of a cycle's label.
  Result<Int32> CycleValue(const DescriptionEntry& entry, std::string_view label) const
  {
    // The entry's DESC_CYCLE container: each member's id is a value of the parameter, and its text
    // is that value's label.
    const BaseContainer* cycle = entry.attributes.GetContainerInstance(DESC_CYCLE);
    if (!cycle)
      return IllegalArgumentError("expected an Int32 (got text; " + EntryName(entry) + " has no named values)");
    String labels;
    for (const BaseContainer::Entry& c : *cycle)
    {
      const String text = c.data.GetString();
      // Members without text are neither matched nor listed among the labels.
      if (text.IsEmpty())
        continue;
      // Labels match exactly, byte for byte and case-sensitive.
      if (text.GetStd() == label)
        return c.id;
      // labels gathers the quoted labels, comma-separated, for the message when none matches.
      labels += (labels.IsEmpty() ? "\"" : ", \"") + text + "\"";
    }
    return IllegalArgumentError("\"" + String(std::string{label}) + "\" is not one of " + EntryName(entry) +
                                "'s values (" + labels + ")");
  }

  // NoteChanges walks these entries to compare each parameter before and after MSG_DOCUMENTINFO.
  const std::vector<host::NamedEntry>& Entries() const { return _named; }

  // Whether the entry with that id exists, holds a value and takes this one (for saving).
  Bool Takes(Int32 id, const GeData& value) const
  {
    // Saver uses this to split a container. An entry goes to "params" only when
    // ReadDescribedParams' checks would take it back: its id exists and holds a value, and the
    // value is of the entry's type and inside its hard range. Everything else goes to "state".
    const DescriptionEntry* e = _description->FindEntry(id);
    return e && host::IsValueEntry(*e) && !WrongType(*e, value) && !OutsideRange(*e, value);
  }

private:
  // Only Of builds a Schema. _named is listed from *_description, which has already been moved in.
  Schema(DescriptionPtr description, String typeName)
    : _description(std::move(description)), _typeName(std::move(typeName)),
      _named(host::ListNamedEntries(*_description))
  {
  }

  DescriptionPtr _description;
  String _typeName;
  // This must stay declared after _description, because its initialiser reads _description and
  // members are initialised in declaration order.
  std::vector<host::NamedEntry> _named;
};

// The schemas of one load or save, one per node type (made from the first node of the type met);
// null for a type without a description (built-in nodes, plug-ins without a resource).
class SchemaCache
{
public:
  // where names the file and the place for the error.
  Result<const Schema*> Of(BaseList2D* node, const String& where)
  {
    // Schemas are keyed by node type, so the first node of a type met during a load or save fixes
    // the schema for every later node of that type.
    auto it = _schemas.find(node->GetType());
    if (it == _schemas.end())
    {
      Result<std::unique_ptr<Schema>> made = Schema::Of(node);
      // The error keeps its kind and gains the file and place. A failure is not cached, so the
      // next node of the type tries again.
      if (made.IsError())
        return Error(made.GetError().GetKind(), where + ": " + made.GetError().GetText());
      // A null Schema is cached too, so a type without a description is asked only once.
      it = _schemas.emplace(node->GetType(), std::move(made).GetValue()).first;
    }
    // The Schema lives on the heap behind its unique_ptr, so this pointer stays valid while the
    // cache lives, even after later emplaces rehash the map.
    return it->second.get();
  }

private:
  std::unordered_map<Int32, std::unique_ptr<Schema>> _schemas;
};

// ---------------------------------------------------------------------------------------------------
// Writing

Bool IsFlat(const ojson& j)
{
  // Primitives and arrays holding only primitives are flat, and an empty array counts as flat.
  if (j.is_primitive())
    return true;
  if (j.is_array())
  {
    for (const ojson& e : j)
      if (!e.is_primitive())
        return false;
    return true;
  }
  return false;
}

// Indented JSON that keeps short things on one line: arrays of plain values ([x, y, z], one record
// per line) and values that are an object with one plain member ({"Float": 0.5}).
void Pretty(const ojson& j, int indent, std::string& out)
{
  // Primitives are printed by dump, which escapes strings and prints numbers as nlohmann does.
  if (j.is_primitive())
  {
    out += j.dump();
    return;
  }
  // pad is the indentation of members one level inside this value.
  const std::string pad(static_cast<std::size_t>(indent + 2), ' ');
  if (j.is_array())
  {
    if (j.empty())
    {
      out += "[]";
      return;
    }
    // A flat array prints on one line as [0, 1, 0]. Any other array puts each element on its own
    // line at pad, so an array of records prints one record per line.
    const Bool flat = IsFlat(j);
    out += flat ? "[" : "[\n";
    Bool first = true;
    for (const ojson& e : j)
    {
      if (!first)
        out += flat ? ", " : ",\n";
      first = false;
      if (!flat)
        out += pad;
      Pretty(e, indent + 2, out);
    }
    if (!flat)
    {
      out += '\n';
      out.append(static_cast<std::size_t>(indent), ' ');
    }
    out += ']';
    return;
  }
  if (j.empty())
  {
    out += "{}";
    return;
  }
  // An object whose single member is flat prints inline, as {"Float": 0.5} or {"Vector": [0, 1,
  // 0]}. Members that are not flat use the multi-line form below.
  if (j.size() == 1 && IsFlat(j.begin().value()))
  {
    out += '{';
    // The key is dumped as a JSON string so that quotes and control characters in it are escaped.
    out += ojson(j.begin().key()).dump();
    out += ": ";
    // The inline value keeps the caller's indent, since it opens no new line.
    Pretty(j.begin().value(), indent, out);
    out += "}";
    return;
  }
  // The general form puts one member per line at pad and the closing brace at the caller's indent.
  out += "{\n";
  Bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it)
  {
    if (!first)
      out += ",\n";
    first = false;
    out += pad;
    out += ojson(it.key()).dump();
    out += ": ";
    Pretty(it.value(), indent + 2, out);
  }
  out += '\n';
  out.append(static_cast<std::size_t>(indent), ' ');
  out += '}';
}

// A relative file name of a document read from folder `from`, for a file saved into folder `to`: the same
// file, relative to `to` (the name as it is when the folders are one, so a document saved beside itself
// keeps its bytes), or absolute where no relative path leads there. Absolute names and names of a
// document that was not read from a file are kept.
String RelocatedFileName(const String& name, const std::filesystem::path& from, const std::filesystem::path& to)
{
  const std::filesystem::path path(name.GetStd());
  // Nothing is relocated for an empty or absolute name, or when either folder is unknown.
  if (name.IsEmpty() || path.is_absolute() || from.empty() || to.empty())
    return name;
  // lexically_normal makes "a/./b" and "a/b" compare equal, without touching the file system, so
  // links in the folders are not followed.
  const std::filesystem::path source = from.lexically_normal();
  const std::filesystem::path target = to.lexically_normal();
  // When the folders agree, the name is kept byte for byte, even an unnormalised one such as
  // "./tex/a.png".
  if (source == target)
    return name;
  // Example: "tex/a.png" read from "/p/scenes" and saved to "/p/out" gives file
  // "/p/scenes/tex/a.png" and relative "../scenes/tex/a.png". An empty relative result falls back
  // to the absolute file. generic_string writes '/' separators.
  const std::filesystem::path file = (source / path).lexically_normal();
  const std::filesystem::path relative = file.lexically_relative(target);
  return String((relative.empty() ? file : relative).generic_string());
}

// Turns one document into JSON in a single pass. Document gives every node a key first, then walks
// the trees; Value records each key a link uses, and DropUnusedKeys finally removes the keys no
// link named. Create one Saver per save, since _keyOf, _referenced and the schema cache
// accumulate.
class Saver
{
public:
  // folder: where the file is saved (absolute), for the file names the document holds; empty keeps them.
  Saver(String source, std::filesystem::path folder) : _source(std::move(source)), _folder(std::move(folder)) {}

  Result<ojson> Document(BaseDocument* doc)
  {
    // The active object's GUID is remembered so that NodeOwnFields can mark that node "active".
    if (const BaseObject* active = doc->GetActiveObject())
      _activeGuid = active->GetGUID();
    std::vector<BaseList2D*> nodes;
    host::detail::CollectDocumentNodes(doc, nodes);
    // Keys are 1-based positions in CollectDocumentNodes order. Every node has its key before any
    // value is written, so a link can name a node that appears later in the file.
    for (std::size_t i = 0; i < nodes.size(); ++i)
      _keyOf[nodes[i]->GetGUID()] = static_cast<Int64>(i + 1);
    // The document's folder matters only when file names are relocated. If DOCUMENT_PATH is empty,
    // RelocatedFileName keeps each name as it is.
    if (!_folder.empty())
      _documentFolder = doc->GetDataInstanceRef().GetString(DOCUMENT_PATH).GetStd();

    ojson root = ojson::object();
    root["format"] = FORMAT_NAME;
    root["version"] = host::SCENE_FORMAT_VERSION;
    // The document's path is where its file lies, which loading sets: it is not part of what is saved.
    BaseContainer params = *doc->GetDataInstance();
    params.RemoveData(DOCUMENT_PATH);
    // The document's "params" is omitted when the document path was its only entry.
    if (!params.IsEmpty())
      root["params"] = HOST_TRY(Params(params, "params", 0));
    // "objects" is always written, even as an empty array, because Build requires it. "materials"
    // is written only when there is at least one material.
    HOST_TRY(NodeList(root["objects"], doc->GetFirstObject(), "", "objects", 0));
    if (doc->GetFirstMaterial())
      HOST_TRY(NodeList(root["materials"], doc->GetFirstMaterial(), "", "materials", 0));
    // Keys are dropped only after the whole tree is written, since a link may name a node written
    // before it.
    DropUnusedKeys(root);
    return root;
  }

private:
  // Messages take the form "<source>: <path>: <message>", or "<source>: <message>" at the top.
  Error Fail(const String& path, const String& message) const
  {
    return IllegalArgumentError(_source + ": " + (path.IsEmpty() ? message : path + ": " + message));
  }

  static ojson FloatValue(Float v)
  {
    // NaN and the infinities become text, since JSON has no literal for them. ReadFloat turns the
    // same text back into the value.
    if (const char* text = host::NonFiniteFloatText(v))
      return text;
    return v;
  }

  // A Vector is written as [x, y, z], the form ReadVector takes.
  static ojson VectorValue(const Vector& v) { return ojson::array({FloatValue(v.x), FloatValue(v.y), FloatValue(v.z)}); }

  // A Matrix is written as an object with off, v1, v2 and v3, each a Vector, which is the form
  // ReadMatrix requires in full.
  static ojson MatrixValue(const Matrix& m)
  {
    ojson j = ojson::object();
    j["off"] = VectorValue(m.off);
    j["v1"] = VectorValue(m.v1);
    j["v2"] = VectorValue(m.v2);
    j["v3"] = VectorValue(m.v3);
    return j;
  }

  Result<ojson> Text(const String& s, const String& path) const
  {
    // nlohmann's dump throws on a string that is not UTF-8. Checking here turns that into an error
    // naming the place.
    if (!IsValidUtf8(s))
      return Fail(path, "text that is not valid UTF-8 cannot be saved");
    return ojson(s.GetStd());
  }

  Result<ojson> Value(const GeData& v, const String& path, Int32 depth)
  {
    // depth rises with each nested Container and Custom stream, so self-nesting data ends in an
    // error instead of unbounded recursion.
    if (depth > host::SCENE_MAX_DEPTH)
      return Fail(path, "nesting deeper than " + String::IntToString(host::SCENE_MAX_DEPTH) + " levels");
    ojson j = ojson::object();
    switch (v.GetType())
    {
      // Each value is an object with one member naming its type, which is the form ReadValue and
      // IsTypedValue expect.
      case DA_NIL: j["None"] = nullptr; return j;
      case DA_LONG: j["Int32"] = v.GetInt32(); return j;
      case DA_LLONG: j["Int64"] = v.GetInt64(); return j;
      case DA_REAL: j["Float"] = FloatValue(v.GetFloat()); return j;
      case DA_VECTOR: j["Vector"] = VectorValue(v.GetVector()); return j;
      case DA_MATRIX: j["Matrix"] = MatrixValue(v.GetMatrix()); return j;
      case DA_STRING: j["String"] = HOST_TRY(Text(v.GetString(), path)); return j;
      case DA_ALIASLINK:
      {
        // Only links to nodes of the same document survive; others are stored empty.
        auto it = _keyOf.find(v.GetBaseLink().GetTargetGuid());
        // A GUID without a key (a node outside this document), or one whose node FindNodeByGuid no
        // longer finds, writes null. A live target writes its key and records it in _referenced,
        // so DropUnusedKeys keeps "key" on that node.
        if (it == _keyOf.end() || !host::FindNodeByGuid(it->first))
        {
          j["Link"] = nullptr;
        }
        else
        {
          j["Link"] = it->second;
          _referenced.insert(it->second);
        }
        return j;
      }
      case DA_CONTAINER:
      {
        const BaseContainer* bc = v.GetContainer();
        ojson c = ojson::object();
        // An id of 0 is omitted; on reading, a missing "id" leaves the container's id unset.
        if (bc->GetId() != 0)
          c["id"] = bc->GetId();
        // The nested container's entries are written like a node's parameters, one level deeper.
        c["params"] = HOST_TRY(Params(*bc, Join(path, "Container.params"), depth + 1));
        j["Container"] = std::move(c);
        return j;
      }
      default:
      {
        const Int32 type = v.GetType();
        // Any other type is treated as custom data. It writes itself into a HyperFile as a list of
        // values, which is saved as "data" beside its type id.
        const CustomDataType* cd = v.GetCustomDataType(type);
        HyperFile hf;
        // A type with no custom data, or whose WriteData fails, fails the whole save.
        if (!cd || !cd->WriteData(&hf))
          return Fail(path, "custom data type " + String::IntToString(type) + " cannot be saved");
        ojson c = ojson::object();
        c["type"] = type;
        c["data"] = HOST_TRY(Stream(hf, Join(path, "Custom.data"), depth + 1));
        j["Custom"] = std::move(c);
        return j;
      }
    }
  }

  // The stream's values are written in order as typed values, with paths such as
  // "…Custom.data[0]".
  Result<ojson> Stream(const HyperFile& hf, const String& path, Int32 depth)
  {
    ojson arr = ojson::array();
    std::size_t i = 0;
    for (const GeData& v : hf.GetValues())
      arr.push_back(HOST_TRY(Value(v, path + "[" + String::IntToString(static_cast<Int>(i++)) + "]", depth)));
    return arr;
  }

  // The entries of a container for which keep says so (all of them without it), by id.
  Result<ojson> Params(const BaseContainer& bc, const String& path, Int32 depth,
                       const std::function<Bool(const BaseContainer::Entry&)>& keep = {})
  {
    ojson j = ojson::object();
    // Ids are unique in a container: members go straight to the end of the object's list, since the
    // ordered object's own insertion looks for an equal key first and would make saving quadratic.
    auto& members = static_cast<ojson::object_t::Container&>(j.get_ref<ojson::object_t&>());
    // Entries are written in the container's own iteration order.
    for (const BaseContainer::Entry& e : bc)
    {
      // An empty keep keeps every entry.
      if (keep && !keep(e))
        continue;
      // The key is the id's decimal text, the only spelling that ParameterIdFromKey and
      // Schema::Resolve read back as an id.
      const String key = String::IntToString(e.id);
      members.emplace_back(key.GetStd(), HOST_TRY(Value(e.data, Join(path, key), depth)));
    }
    return j;
  }

  // The node's parameters apart from its other entries (status texts, stamps, snapshots): with a
  // description, "params" holds what the reader's checks take and "state" the rest, so a saved
  // document always loads again; without one, everything is "params".
  Result<void> NodeParams(BaseList2D* node, ojson& j, const String& path)
  {
    // relocated receives a copy only when some file name is rewritten; otherwise bc is the node's
    // own container.
    BaseContainer relocated;
    const BaseContainer& bc = WithRelocatedFileNames(node, relocated);
    // An empty container writes neither "params" nor "state".
    if (bc.IsEmpty())
      return OK;
    const Schema* schema = HOST_TRY(_schemas.Of(node, _source + ": " + path));
    // Without a description everything goes to "params". The reader then reads it unchecked with
    // ReadParams, as it does for version 1.
    if (!schema)
    {
      j["params"] = HOST_TRY(Params(bc, Join(path, "params"), 0));
      return OK;
    }
    // The two filters are exact opposites, so each entry lands in exactly one of "params" and
    // "state".
    const auto isParameter = [schema](const BaseContainer::Entry& e) { return schema->Takes(e.id, e.data); };
    ojson params = HOST_TRY(Params(bc, Join(path, "params"), 0, isParameter));
    ojson state = HOST_TRY(Params(bc, Join(path, "state"), 0, [&](const BaseContainer::Entry& e) { return !isParameter(e); }));
    // Empty halves are omitted.
    if (!params.empty())
      j["params"] = std::move(params);
    if (!state.empty())
      j["state"] = std::move(state);
    return OK;
  }

  // Writes a variable tag's data as an array of records, each an array of its field values in
  // layout order.
  Result<ojson> Records(const VariableTag* tag, const String& path)
  {
    const host::BuiltinType* bt = host::FindBuiltinType(tag->GetType());
    // The layout is used only when its record size equals the tag's data size; otherwise the save
    // fails.
    if (!bt || bt->recordSize != tag->GetDataSize())
      return Fail(path, "variable tag type " + String::IntToString(tag->GetType()) + " has no record layout");
    // Fields are copied out with memcpy, so their offsets need not be aligned for the field's
    // type.
    const auto* bytes = static_cast<const unsigned char*>(tag->GetLowlevelDataAddressR());
    ojson arr = ojson::array();
    for (Int32 r = 0; r < tag->GetDataCount(); ++r)
    {
      // Record r starts at r times the record size: record 3 of 24-byte records starts at byte 72.
      const unsigned char* rec = bytes + static_cast<std::size_t>(r) * static_cast<std::size_t>(bt->recordSize);
      ojson fields = ojson::array();
      for (const host::RecordField& f : bt->recordFields)
      {
        switch (f.kind)
        {
          case host::FIELDKIND::FLOAT64:
          {
            Float v;
            std::memcpy(&v, rec + f.offset, sizeof v);
            fields.push_back(FloatValue(v));
            break;
          }
          case host::FIELDKIND::INT32:
          {
            Int32 v;
            std::memcpy(&v, rec + f.offset, sizeof v);
            fields.push_back(v);
            break;
          }
          case host::FIELDKIND::BOOL:
          {
            Bool v;
            std::memcpy(&v, rec + f.offset, sizeof v);
            fields.push_back(v);
            break;
          }
        }
      }
      arr.push_back(std::move(fields));
    }
    return arr;
  }

  Result<void> NodeList(ojson& arr, const GeListNode* first, const String& path, const char* name, Int32 depth)
  {
    // arr becomes an array even when the list is empty. The first failing node stops the list and
    // returns its error.
    arr = ojson::array();
    std::size_t i = 0;
    for (const GeListNode* n = first; n; n = n->GetNext(), ++i)
    {
      // Paths come out as "objects[2]" at the top, or "objects[0].children[1]" below.
      Result<ojson> node = Node(static_cast<BaseList2D*>(const_cast<GeListNode*>(n)), Join(path, Index(name, i)), depth);
      if (node.IsError())
        return node.GetError();
      arr.push_back(std::move(node).GetValue());
    }
    return OK;
  }

  // A node's own fields; kept out of Node so that the recursion's frames stay small.
  [[gnu::noinline]] Result<ojson> NodeOwnFields(BaseList2D* node, const String& path)
  {
    ojson j = ojson::object();
    j["type"] = node->GetType();
    // Every node is given its key here; DropUnusedKeys later removes those that no link named.
    // Document has put every node's GUID in _keyOf beforehand.
    j["key"] = _keyOf[node->GetGUID()];
    // An empty name is omitted.
    if (node->GetName().IsPopulated())
      j["name"] = HOST_TRY(Text(node->GetName(), Join(path, "name")));
    HyperFile hf;
    // A plug-in node writes its own data into hf at the plug-in's current disk level. That level
    // is stored as "level" so that Build's stage 3 hands the same level back to Read.
    if (NodeData* data = node->GetNodeData())
    {
      const host::PluginEntry* entry = host::FindPlugin(node->GetType());
      if (!entry)
        return Fail(path, "plug-in " + String::IntToString(node->GetType()) + " is not registered");
      j["level"] = entry->diskLevel;
      hf.SetFileVersion(entry->diskLevel);
      if (!data->Write(node, &hf))
        return Fail(path, "the plug-in's Write failed");
    }
    // An object always stores its local matrix. "enabled" and the two modes are stored only when
    // they differ from enabled and MODE::ON.
    if (node->GetKind() == NODEKIND::OBJECT)
    {
      const BaseObject* op = static_cast<const BaseObject*>(node);
      j["matrix"] = MatrixValue(op->GetMl());
      if (!op->IsEnabled())
        j["enabled"] = false;
      if (op->GetEditorMode() != MODE::ON)
        j["editorMode"] = static_cast<Int32>(op->GetEditorMode());
      if (op->GetRenderMode() != MODE::ON)
        j["renderMode"] = static_cast<Int32>(op->GetRenderMode());
    }
    // The selection is written in words; "bits" keeps the other state bits.
    Int32 bits = node->GetAllBits();
    // On objects, BIT_ACTIVE is written as "selected" and removed from "bits", and ReadOwnFields
    // sets it again from "selected". Other kinds keep it inside "bits".
    if (node->GetKind() == NODEKIND::OBJECT && (bits & BIT_ACTIVE) != 0)
    {
      bits &= ~BIT_ACTIVE;
      j["selected"] = true;
      if (node->GetGUID() == _activeGuid)
        j["active"] = true;
    }
    // Bits of zero are omitted.
    if (bits != 0)
      j["bits"] = bits;
    // Node bits are written as a list of their numbers: bits 0 and 2 set give [0, 2].
    if (const UInt64 nbits = HostNodeAccess::NBits(node); nbits != 0)
    {
      ojson list = ojson::array();
      for (Int32 bit = 0; bit < 64; ++bit)
        if ((nbits & (UInt64(1) << bit)) != 0)
          list.push_back(bit);
      j["nbits"] = std::move(list);
    }
    HOST_TRY(NodeParams(node, j, path));
    // "data" is written only when the plug-in put values into the stream.
    if (hf.GetCount() > 0)
      j["data"] = HOST_TRY(Stream(hf, Join(path, "data"), 0));
    // Tag types whose built-in layout has records also write their records.
    if (const host::BuiltinType* bt = host::FindBuiltinType(node->GetType());
        bt && bt->recordSize > 0 && node->GetKind() == NODEKIND::TAG)
      j["records"] = HOST_TRY(Records(static_cast<const VariableTag*>(node), Join(path, "records")));
    return j;
  }

  Result<ojson> Node(BaseList2D* node, const String& path, Int32 depth)
  {
    // Each nested list of shaders or children adds a level, which bounds the recursion.
    if (depth > host::SCENE_MAX_DEPTH)
      return Fail(path, "nesting deeper than " + String::IntToString(host::SCENE_MAX_DEPTH) + " levels");
    Result<ojson> j = NodeOwnFields(node, path);
    if (j.IsError())
      return j;
    // Tags keep their object's depth, since they hold no lists of their own beyond shaders.
    if (node->GetKind() == NODEKIND::OBJECT && static_cast<BaseObject*>(node)->GetFirstTag())
      HOST_TRY(NodeList(j.GetValue()["tags"], static_cast<BaseObject*>(node)->GetFirstTag(), path, "tags", depth));
    if (node->GetFirstShader())
      HOST_TRY(NodeList(j.GetValue()["shaders"], node->GetFirstShader(), path, "shaders", depth + 1));
    if (node->GetDown())
      HOST_TRY(NodeList(j.GetValue()["children"], node->GetDown(), path, "children", depth + 1));
    return j;
  }

  // Keys are written only where a link names them.
  void DropUnusedKeys(ojson& j)
  {
    if (j.is_object())
    {
      // Only node objects, those with "type" and an integer "key", lose a key no link recorded.
      if (j.contains("key") && j.contains("type") && j["key"].is_number_integer() &&
          !_referenced.count(j["key"].get<Int64>()))
        j.erase("key");
      // The recursion follows only the node lists, so parameter objects and values are never
      // searched for "key".
      for (const char* list : {"objects", "materials", "children", "tags", "shaders"})
        if (j.contains(list))
          for (ojson& e : j[list])
            DropUnusedKeys(e);
    }
  }

  // The node's container, or (in `relocated`) a copy whose file names name the same files from the
  // folder the document is saved into.
  const BaseContainer& WithRelocatedFileNames(BaseList2D* node, BaseContainer& relocated) const
  {
    // Returns either the node's own container or relocated, filled below.
    const BaseContainer& bc = *node->GetDataInstance();
    const host::BuiltinType* bt = host::FindBuiltinType(node->GetType());
    // Only built-in types that list file-name parameters are rewritten, and only when the save has
    // a folder.
    if (!bt || bt->fileNameParameters.empty() || _folder.empty())
      return bc;
    relocated = bc;
    // Only string values of those parameters are rewritten; values of other types stay as they
    // are.
    for (const Int32 id : bt->fileNameParameters)
      if (const GeData* v = bc.GetDataPointer(id); v && v->GetType() == DA_STRING)
        relocated.SetString(id, RelocatedFileName(v->GetString(), _documentFolder, _folder));
    return relocated;
  }

  String _source;
  std::filesystem::path _folder;           // where the document is saved (empty: file names kept)
  std::filesystem::path _documentFolder;   // where it was read from
  // Each node's GUID to its key, filled in Document before anything is written.
  std::unordered_map<Int, Int64> _keyOf;
  // Keys that at least one written link names.
  std::unordered_set<Int64> _referenced;
  SchemaCache _schemas;
  Int _activeGuid = 0;   // the document's active object
};

// ---------------------------------------------------------------------------------------------------
// Reading

using JsonValue = host::json::Value;

// Builds a document from JSON text. Load parses and calls Build, which works in stages: it creates
// the node trees with their own fields and keys, then reads parameters and data once every link
// target exists, then runs each plug-in's Read, and finally sends MSG_DOCUMENTINFO. _items lists
// every node in creation order and carries what the later stages need.
class Loader
{
public:
  // changes may be null; then nothing is collected for MSG_DOCUMENTINFO.
  Loader(String source, std::vector<host::LoadChange>* changes) : _source(std::move(source)), _changes(changes) {}

  Result<BaseDocument*> Load(const String& text)
  {
    host::json::Document json;
    // The depth limit makes the parser refuse deeply nested text before any node is built.
    const host::json::ParseResult parsed = json.Parse(text.GetStd(), host::SCENE_MAX_JSON_DEPTH);
    switch (parsed.status)
    {
      case host::json::PARSE::OK: break;
      case host::json::PARSE::SYNTAX:
        // A byte of 0 gives no position, so the message names the file alone.
        if (parsed.byte == 0)
          return Fail("", "not valid JSON (" + String(parsed.message) + ")");
        return IllegalArgumentError(_source + ": " + Position(text, parsed.byte) + ": not valid JSON (" +
                                    String(parsed.message) + ")");
      case host::json::PARSE::TOO_DEEP:
        return IllegalArgumentError(_source + ": " + Position(text, parsed.byte) + ": nesting deeper than " +
                                    String::IntToString(static_cast<Int>(host::SCENE_MAX_JSON_DEPTH)) + " levels");
      // A key that appears twice in one object is refused, with the path of that member.
      case host::json::PARSE::DUPLICATE: return Fail(String(parsed.path), "appears twice in the same object");
      case host::json::PARSE::OUT_OF_MEMORY: return OutOfMemoryError(_source + ": not enough memory to read the file");
    }

    BaseDocument* doc = BaseDocument::Alloc();
    if (!doc)
      return OutOfMemoryError(_source + ": could not allocate the document");
    // ReadLinkByName and Build reach the document through _doc.
    _doc = doc;
    Result<void> r = OK;
    // A bad_alloc while building becomes an error. Freeing the document then frees every node
    // already appended to it.
    try
    {
      r = Build(json.Root());
    }
    catch (const std::bad_alloc&)
    {
      r = OutOfMemoryError(_source + ": not enough memory to build the document");
    }
    if (r.IsError())
    {
      BaseDocument::Free(doc);
      return r.GetError();
    }
    // The caller owns the returned document.
    return doc;
  }

private:
  // One created node: its JSON for the later stages, its path for messages, the disk level read
  // for plug-ins, and the data stream read in stage 2 and handed to Read in stage 3.
  struct Item
  {
    JsonValue json;
    BaseList2D* node;
    String path;
    Int32 level;
    std::vector<GeData> data;
  };

  Error Fail(const String& path, const String& message) const
  {
    return IllegalArgumentError(_source + ": " + (path.IsEmpty() ? message : path + ": " + message));
  }

  // "line L, column C" of a 1-based byte position.
  static String Position(const String& text, std::size_t byte)
  {
    const std::size_t at = std::min<std::size_t>(byte > 0 ? byte - 1 : 0, text.size());
    Int line = 1;
    Int column = 1;
    for (std::size_t i = 0; i < at; ++i)
    {
      if (text[i] == '\n')
      {
        ++line;
        column = 1;
      }
      else
        ++column;
    }
    return "line " + String::IntToString(line) + ", column " + String::IntToString(column);
  }

  // Refuses any member not in allowed, naming that member's path. Required members are checked by
  // the callers.
  Result<void> CheckFields(const JsonValue& j, const String& path, std::initializer_list<const char*> allowed) const
  {
    for (const JsonValue member : j)
    {
      Bool known = false;
      for (const char* a : allowed)
        known = known || member.Key() == a;
      if (!known)
        return Fail(Join(path, String(member.Key())), "unknown field");
    }
    return OK;
  }

  static const char* TypeName(const JsonValue& j)
  {
    // Messages name the JSON type found, with a Bool told apart from a number.
    if (j.IsNull())
      return "null";
    if (j.IsBool())
      return "a Bool";
    if (j.IsNumber())
      return "a number";
    if (j.IsText())
      return "text";
    if (j.IsArray())
      return "an array";
    return "an object";
  }

  Result<Int64> ReadInteger(const JsonValue& j, const String& path, Int64 lo, Int64 hi, const char* what) const
  {
    Int64 v = 0;
    // Unsigned values above the Int64 maximum fail here, before the cast could wrap them.
    if (j.IsUnsigned())
    {
      const UInt64 u = j.GetUInt64();
      if (u > static_cast<UInt64>(std::numeric_limits<Int64>::max()))
        return Fail(path, String("expected ") + what + " (value out of range)");
      v = static_cast<Int64>(u);
    }
    else if (j.IsInteger())
      v = j.GetInt64();
    else if (j.IsFloat())
      return Fail(path, String("expected ") + what + " (got a number that is not a whole number in range)");
    else
      return Fail(path, String("expected ") + what + " (got " + TypeName(j) + ")");
    // lo and hi are both inclusive.
    if (v < lo || v > hi)
      return Fail(path, String("expected ") + what + " (value out of range)");
    return v;
  }

  Result<Int32> ReadInt32(const JsonValue& j, const String& path) const
  {
    // An Int32 is an integer inside the Int32 limits: 2147483648 gives "expected an Int32 (value
    // out of range)".
    return static_cast<Int32>(HOST_TRY(ReadInteger(j, path, std::numeric_limits<Int32>::min(),
                                                   std::numeric_limits<Int32>::max(), "an Int32")));
  }

  Result<Float> ReadFloat(const JsonValue& j, const String& path) const
  {
    if (j.IsText())
    {
      // Text is only accepted as one of the three non-finite spellings that Saver writes.
      if (const auto f = host::NonFiniteFloatFromText(j.GetText()))
        return *f;
      return Fail(path, "expected a Float (text other than \"NaN\", \"Infinity\", \"-Infinity\")");
    }
    if (!j.IsNumber())
      return Fail(path, String("expected a Float (got ") + TypeName(j) + ")");
    const Float v = j.GetFloat();
    // A number whose double is not finite is refused; the infinities must be written as text.
    if (!std::isfinite(v))
      return Fail(path, "expected a Float (value out of range)");
    return v;
  }

  Result<Bool> ReadBool(const JsonValue& j, const String& path) const
  {
    // 0 and 1 are not Bools here; only true and false are.
    if (!j.IsBool())
      return Fail(path, String("expected a Bool (got ") + TypeName(j) + ")");
    return j.GetBool();
  }

  Result<String> ReadText(const JsonValue& j, const String& path) const
  {
    if (!j.IsText())
      return Fail(path, String("expected text (got ") + TypeName(j) + ")");
    return String(std::string(j.GetText()));
  }

  Result<Vector> ReadVector(const JsonValue& j, const String& path) const
  {
    // Exactly three elements.
    if (!j.IsArray() || j.Size() != 3)
      return Fail(path, "expected a Vector (an array of 3 numbers)");
    Float c[3] = {};
    Int i = 0;
    for (const JsonValue e : j)
    {
      // Each component goes through ReadFloat, so "NaN" is allowed per component.
      c[i] = HOST_TRY(ReadFloat(e, path + "[" + String::IntToString(i) + "]"));
      ++i;
    }
    return Vector(c[0], c[1], c[2]);
  }

  Result<Matrix> ReadMatrix(const JsonValue& j, const String& path) const
  {
    if (!j.IsObject())
      return Fail(path, "expected a Matrix (an object with off, v1, v2, v3)");
    // Unknown members are refused first; then each of the four must be present.
    HOST_TRY(CheckFields(j, path, {"off", "v1", "v2", "v3"}));
    Matrix m;
    Vector* parts[] = {&m.off, &m.v1, &m.v2, &m.v3};
    const char* names[] = {"off", "v1", "v2", "v3"};
    for (int i = 0; i < 4; ++i)
    {
      const JsonValue part = j.Find(names[i]);
      if (!part.IsValid())
        return Fail(path, String("missing field \"") + names[i] + "\"");
      *parts[i] = HOST_TRY(ReadVector(part, Join(path, names[i])));
    }
    return m;
  }

  Result<GeData> ReadValue(const JsonValue& j, const String& path, Int32 depth)
  {
    if (depth > host::SCENE_MAX_DEPTH)
      return Fail(path, "nesting deeper than " + String::IntToString(host::SCENE_MAX_DEPTH) + " levels");
    // A typed value is an object with exactly one member, whose key names the type.
    if (!j.IsObject() || j.Size() != 1)
      return Fail(path, "expected a value: an object with one member naming its type, such as {\"Float\": 1.5}");
    const JsonValue v = *j.begin();
    const std::string_view type = v.Key();
    if (type == "Int32")
      return GeData(HOST_TRY(ReadInt32(v, path)));
    if (type == "Int64")
      return GeData(HOST_TRY(ReadInteger(v, path, std::numeric_limits<Int64>::min(),
                                         std::numeric_limits<Int64>::max(), "an Int64")));
    if (type == "Float")
      return GeData(HOST_TRY(ReadFloat(v, path)));
    if (type == "Bool")
      return GeData(HOST_TRY(ReadBool(v, path)));
    if (type == "String")
      return GeData(HOST_TRY(ReadText(v, path)));
    if (type == "Vector")
      return GeData(HOST_TRY(ReadVector(v, path)));
    if (type == "Matrix")
      return GeData(HOST_TRY(ReadMatrix(v, path)));
    if (type == "None")
    {
      if (!v.IsNull())
        return Fail(path, "expected null for None");
      return GeData();
    }
    if (type == "Link")
    {
      // A Link is null (empty), text (a name or path), or a node key. Keys are all entered in
      // stage 1 and links are read in stage 2, so a link may name any node in the file.
      if (v.IsNull())
        return GeData(BaseLink());
      if (v.IsText())
        return ReadLinkByName(v, path);
      const Int64 key = HOST_TRY(ReadInteger(v, path, std::numeric_limits<Int64>::min(),
                                             std::numeric_limits<Int64>::max(), "a node key"));
      auto it = _keys.find(key);
      // A key no node carries fails rather than leaving the link empty.
      if (it == _keys.end())
        return Fail(path, "link to unknown key " + String::IntToString(key));
      BaseLink link;
      link.SetLink(it->second);
      return GeData(link);
    }
    if (type == "Container")
    {
      if (!v.IsObject())
        return Fail(path, "expected a Container (an object with id and params)");
      const String cpath = Join(path, "Container");
      HOST_TRY(CheckFields(v, cpath, {"id", "params"}));
      BaseContainer bc;
      if (const JsonValue id = v.Find("id"); id.IsValid())
        bc.SetId(HOST_TRY(ReadInt32(id, Join(cpath, "id"))));
      if (const JsonValue params = v.Find("params"); params.IsValid())
        HOST_TRY(ReadParams(params, bc, Join(cpath, "params"), depth + 1));
      return GeData(bc);
    }
    if (type == "Custom")
    {
      if (!v.IsObject())
        return Fail(path, "expected Custom data (an object with type and data)");
      const String cpath = Join(path, "Custom");
      HOST_TRY(CheckFields(v, cpath, {"type", "data"}));
      const JsonValue typeField = v.Find("type");
      if (!typeField.IsValid())
        return Fail(cpath, "missing field \"type\"");
      const Int32 ctype = HOST_TRY(ReadInt32(typeField, Join(cpath, "type")));
      // A custom type loads only if it was registered with RegisterCustomDataType before loading.
      const host::CustomDataAllocator alloc = FindCustomType(ctype);
      if (!alloc)
        return Fail(cpath, "unknown custom data type " + String::IntToString(ctype));
      std::vector<GeData> values;
      // Without "data" the type reads from an empty stream.
      if (const JsonValue data = v.Find("data"); data.IsValid())
        values = HOST_TRY(ReadStream(data, Join(cpath, "data"), depth + 1));
      std::unique_ptr<CustomDataType> cd = alloc();
      if (!cd)
        return OutOfMemoryError(_source + ": " + cpath + ": could not allocate custom data");
      HyperFile hf(std::move(values));
      // The allocator's object must report the id it was registered for, and then reads its values
      // at level 0.
      if (cd->GetCustomTypeId() != ctype || !cd->ReadData(&hf, 0))
        return Fail(cpath, "custom data type " + String::IntToString(ctype) + " could not read its data");
      return GeData(std::move(cd));
    }
    return Fail(path, "unknown value type \"" + String(std::string(type)) + "\"");
  }

  // A link to the node a name or a path names (see the file comment): "Name" is the one object of the
  // document with that name, or else its one material, tag or shader of that name; "Parent/Child" walks
  // down from the top-level objects, one name a level.
  Result<GeData> ReadLinkByName(const JsonValue& j, const String& path) const
  {
    const std::string_view text = j.GetText();
    const String name{std::string(text)};
    // An empty name is refused; null is the way to write an empty link.
    if (text.empty())
      return Fail(path, "an empty name links nothing (write null for an empty link)");
    BaseList2D* target = nullptr;
    if (text.find('/') == std::string_view::npos)
    {
      Int count = 0;
      BaseObject* object = nullptr;
      // CountNamed searches objects at every depth. When only one object has the name, object is
      // that one.
      CountNamed(_doc->GetFirstObject(), name, count, object);
      target = object;
      // Two objects with the name fail at once, whatever the materials, tags and shaders are
      // named.
      if (count > 1)
        return Fail(path, String::IntToString(count) + " objects are named \"" + name +
                            "\"; link one by its path (\"Parent/" + name + "\") or its key");
      if (count == 0)
      {
        // Materials and what objects and materials hold (tags, shaders) have no paths: a name names one.
        std::vector<BaseList2D*> nodes;
        host::detail::CollectDocumentNodes(_doc, nodes);
        // Only objects with no match reach this search, which covers every node that is not an
        // object.
        for (BaseList2D* node : nodes)
          if (node->GetKind() != NODEKIND::OBJECT && node->GetName() == name)
          {
            ++count;
            target = node;
          }
        if (count == 0)
          return Fail(path, "no object, material, tag or shader is named \"" + name + "\"");
        if (count > 1)
          return Fail(path, String::IntToString(count) + " materials, tags or shaders are named \"" + name +
                              "\"; link one by its key");
      }
    }
    else
    {
      // A path matches each part among one level's siblings only, starting from the top-level
      // objects.
      BaseObject* level = _doc->GetFirstObject();
      std::string_view rest = text;
      String walked;
      while (true)
      {
        const std::size_t slash = rest.find('/');
        const String part{std::string(rest.substr(0, slash))};
        // walked is the prefix matched so far, such as "Paths/Ridge", for the messages.
        walked = walked.IsEmpty() ? part : walked + "/" + part;
        BaseObject* found = nullptr;
        for (BaseObject* op = level; op; op = op->GetNext())
          if (op->GetName() == part)
          {
            // Two siblings with the same name at any level fail, even if only one of them leads
            // on.
            if (found)
              return Fail(path, "more than one object is at \"" + walked + "\"; link it by its key");
            found = op;
          }
        if (!found)
          return Fail(path, "no object is at \"" + walked + "\"");
        // The last part names the target.
        if (slash == std::string_view::npos)
        {
          target = found;
          break;
        }
        // The next part is looked for among this object's children; with none, it fails as "no
        // object is at …".
        level = found->GetDown();
        rest = rest.substr(slash + 1);
      }
    }
    BaseLink link;
    link.SetLink(target);
    return GeData(link);
  }

  static void CountNamed(BaseObject* op, const String& name, Int& count, BaseObject*& found)
  {
    // Depth first over each sibling and its children, counting every match and keeping the last
    // one found.
    for (; op; op = op->GetNext())
    {
      if (op->GetName() == name)
      {
        ++count;
        found = op;
      }
      CountNamed(op->GetDown(), name, count, found);
    }
  }

  Result<std::vector<GeData>> ReadStream(const JsonValue& j, const String& path, Int32 depth)
  {
    if (!j.IsArray())
      return Fail(path, String("expected an array of values (got ") + TypeName(j) + ")");
    std::vector<GeData> out;
    // reserve sizes the vector once for the array's values.
    out.reserve(j.Size());
    Int i = 0;
    for (const JsonValue e : j)
      out.push_back(HOST_TRY(ReadValue(e, path + "[" + String::IntToString(i++) + "]", depth)));
    return out;
  }

  // A parameter id as files spell it: the id's own decimal text, so "1003" and "01003" cannot both
  // name 1003.
  static std::optional<Int32> ParameterIdFromKey(std::string_view key)
  {
    Int32 id = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // Uses the same round trip as Schema::Resolve, so a key accepted here is exactly the text
    // IntToString gives for its id.
    if (ec != std::errc() || end != key.data() + key.size() || String::IntToString(id).GetStd() != key)
      return std::nullopt;
    return id;
  }

  // Entries by id with typed values, as version 1 writes every node's parameters and version 2 its
  // state and the parameters of nodes without a description. Nothing is checked against a description.
  Result<void> ReadParams(const JsonValue& j, BaseContainer& bc, const String& path, Int32 depth)
  {
    if (!j.IsObject())
      return Fail(path, String("expected an object of parameters (got ") + TypeName(j) + ")");
    for (const JsonValue member : j)
    {
      // key is used for the member's path in messages.
      const String key(std::string(member.Key()));
      const std::optional<Int32> id = ParameterIdFromKey(member.Key());
      if (!id)
        return Fail(Join(path, key), "not a parameter id (decimal Int32)");
      // Keys that differ always name different ids, and the parser refuses duplicate keys, so no
      // entry is written over.
      bc.SetData(*id, HOST_TRY(ReadValue(member, Join(path, key), depth)));
    }
    return OK;
  }

  // A node's parameters in format 2, each checked against the node's description: the key is an id or
  // a name, the value typed or plain (read as the parameter's type), of the parameter's type and inside
  // its hard range.
  Result<void> ReadDescribedParams(const JsonValue& j, BaseContainer& bc, const String& path, const Schema& schema)
  {
    if (!j.IsObject())
      return Fail(path, String("expected an object of parameters (got ") + TypeName(j) + ")");
    // Each id maps to the key that first named it, so writing a parameter as "1003" and again as
    // "Scale" is caught.
    std::unordered_map<Int32, std::string_view> written;
    for (const JsonValue member : j)
    {
      const String ppath = Join(path, String(std::string(member.Key())));
      Result<const DescriptionEntry*> found = schema.Resolve(member.Key());
      if (found.IsError())
        return Fail(ppath, found.GetError().GetText());
      const DescriptionEntry& entry = *found.GetValue();
      if (const auto [at, inserted] = written.emplace(entry.id.id, member.Key()); !inserted)
        return Fail(ppath, "parameter " + String::IntToString(entry.id.id) + " is written twice (also as \"" +
                             String(std::string(at->second)) + "\")");
      bc.SetData(entry.id.id, HOST_TRY(ReadDescribedValue(member, ppath, schema, entry)));
    }
    return OK;
  }

  Result<GeData> ReadDescribedValue(const JsonValue& j, const String& path, const Schema& schema,
                                    const DescriptionEntry& entry)
  {
    GeData value;
    // A typed value is read the general way and must then fit the entry. A plain value is read as
    // the entry's data type.
    if (IsTypedValue(j))
    {
      value = HOST_TRY(ReadValue(j, path, 0));
      if (const std::optional<String> wrong = WrongType(entry, value))
        return Fail(path, *wrong);
    }
    else
    {
      switch (entry.id.dtype)
      {
        case DTYPE_LONG:
          // An Int32 parameter also takes text, looked up as one of its cycle labels; a label
          // gives that label's value.
          if (j.IsText())
          {
            Result<Int32> labelled = schema.CycleValue(entry, j.GetText());
            if (labelled.IsError())
              return Fail(path, labelled.GetError().GetText());
            value = GeData(labelled.GetValue());
          }
          else
            value = GeData(HOST_TRY(ReadInt32(j, path)));
          break;
        case DTYPE_REAL: value = GeData(HOST_TRY(ReadFloat(j, path))); break;
        case DTYPE_BOOL: value = GeData(HOST_TRY(ReadBool(j, path))); break;
        case DTYPE_VECTOR: value = GeData(HOST_TRY(ReadVector(j, path))); break;
        case DTYPE_STRING: value = GeData(HOST_TRY(ReadText(j, path))); break;
        case DA_ALIASLINK:
          // As a plain value a Link is null, a name or a path. A key must be written typed, as
          // {"Link": key}.
          if (j.IsNull())
            value = GeData(BaseLink());
          else if (j.IsText())
            value = HOST_TRY(ReadLinkByName(j, path));
          else
            return Fail(path, "expected a Link: the linked object's name or path, such as \"Ridge\" or "
                              "\"Paths/Ridge\", null, or {\"Link\": key}");
          break;
        default:
          // Matrix, Int64, Container and custom parameters can only be written typed.
          return Fail(path, "expected " + host::SceneValueTypeName(entry.id.dtype) +
                              " written as an object naming its type, such as {\"Custom\": {\"type\": " +
                              String::IntToString(entry.id.dtype) + ", \"data\": [...]}}");
      }
    }
    // Both branches pass the hard-range check before the value is taken.
    if (const std::optional<String> outside = OutsideRange(entry, value))
      return Fail(path, *outside);
    return value;
  }

  struct ResolvedType
  {
    NODEKIND kind;
    Bool plugin;
    Int32 type;
    Int32 diskLevel;
  };

  Result<ResolvedType> ResolveType(const JsonValue& j, const String& path, NODEKIND listKind) const
  {
    Int32 type = 0;
    // A type given by name takes the plug-in whose description equals it. If several match, the
    // last one GetPlugins lists wins.
    if (j.IsText())
    {
      const String name(std::string(j.GetText()));
      for (const host::PluginEntry* e : host::GetPlugins())
        if (e->description.IsPopulated() && e->description == name)
          type = e->id;
      if (type == 0)
        return Fail(path, "unknown type \"" + name + "\"");
    }
    else
      type = HOST_TRY(ReadInt32(j, path));

    // Registered plug-ins are tried first, then built-in types, then any other id in a shader
    // list.
    if (const host::PluginEntry* e = host::FindPlugin(type))
    {
      NODEKIND kind;
      switch (e->type)
      {
        case PLUGINTYPE::OBJECT: kind = NODEKIND::OBJECT; break;
        case PLUGINTYPE::SHADER: kind = NODEKIND::SHADER; break;
        case PLUGINTYPE::TAG: kind = NODEKIND::TAG; break;
        // Plug-in types other than objects, shaders and tags cannot be nodes in a file.
        default: return Fail(path, "plug-in " + String::IntToString(type) + " is not a node that files hold");
      }
      return ResolvedType{kind, true, type, e->diskLevel};
    }
    if (const host::BuiltinType* bt = host::FindBuiltinType(type))
      return ResolvedType{bt->kind, false, type, 0};
    // Shader trees may hold shader types this host does not know; they load as plain shaders.
    if (listKind == NODEKIND::SHADER)
      return ResolvedType{NODEKIND::SHADER, false, type, 0};
    return Fail(path, "unknown type " + String::IntToString(type));
  }

  Result<BaseList2D*> Allocate(const ResolvedType& t, const String& path) const
  {
    BaseList2D* node = nullptr;
    // Plug-ins are allocated by id, shaders (known or not) by BaseShader::Alloc, and other
    // built-ins through the built-in table.
    if (t.plugin)
      node = AllocPluginNode(t.type);
    else if (t.kind == NODEKIND::SHADER)
      node = BaseShader::Alloc(t.type);
    else
      node = host::AllocBuiltinNode(t.type);
    if (!node)
      return Fail(path, "could not create a node of type " + String::IntToString(t.type) +
                          (t.plugin ? " (the plug-in's allocation or Init failed)" : ""));
    host::detail::StripNode(node);
    return node;
  }

  Result<void> ReadRecords(const JsonValue& j, VariableTag* tag, const String& path) const
  {
    // bt is not null here: ReadOwnFields calls this only for tags whose built-in type has records.
    const host::BuiltinType* bt = host::FindBuiltinType(tag->GetType());
    if (!j.IsArray())
      return Fail(path, String("expected an array of records (got ") + TypeName(j) + ")");
    // The tag is resized to the number of records first. A count above the Int32 maximum, or a
    // Resize that fails, is refused.
    if (j.Size() > static_cast<std::size_t>(std::numeric_limits<Int32>::max()) ||
        !tag->Resize(static_cast<Int32>(j.Size())))
      return Fail(path, "too many records");
    auto* bytes = static_cast<unsigned char*>(tag->GetLowlevelDataAddressW());
    std::size_t r = 0;
    for (const JsonValue rec : j)
    {
      const String rpath = path + "[" + String::IntToString(static_cast<Int>(r)) + "]";
      // Each record must have exactly as many values as the layout has fields.
      if (!rec.IsArray() || rec.Size() != bt->recordFields.size())
        return Fail(rpath, "expected a record of " + String::IntToString(static_cast<Int>(bt->recordFields.size())) +
                             " fields");
      // Record r is written at r times the record size, as Records reads it.
      unsigned char* out = bytes + r * static_cast<std::size_t>(bt->recordSize);
      std::size_t f = 0;
      for (const JsonValue value : rec)
      {
        const String fpath = rpath + "[" + String::IntToString(static_cast<Int>(f)) + "]";
        const host::RecordField& field = bt->recordFields[f];
        switch (field.kind)
        {
          case host::FIELDKIND::FLOAT64:
          {
            const Float v = HOST_TRY(ReadFloat(value, fpath));
            std::memcpy(out + field.offset, &v, sizeof v);
            break;
          }
          case host::FIELDKIND::INT32:
          {
            const Int32 v = HOST_TRY(ReadInt32(value, fpath));
            std::memcpy(out + field.offset, &v, sizeof v);
            break;
          }
          case host::FIELDKIND::BOOL:
          {
            const Bool v = HOST_TRY(ReadBool(value, fpath));
            std::memcpy(out + field.offset, &v, sizeof v);
            break;
          }
        }
        ++f;
      }
      ++r;
    }
    return OK;
  }

  // The point, polygon and segment tags of a point object must agree with each other.
  Result<void> CheckPointObject(BaseObject* op, const String& path, const std::unordered_map<BaseTag*, String>& tagPaths)
  {
    // Only polygon and spline objects are checked.
    if (op->GetType() != Opolygon && op->GetType() != Ospline)
      return OK;
    // A polygon needs one point tag and one polygon tag; a spline needs one point tag and one
    // segment tag.
    const Int32 needed[] = {Tpoint, op->GetType() == Opolygon ? Tpolygon : Tsegment};
    for (Int32 type : needed)
    {
      // A second tag of the type fails.
      if (op->GetTag(type, 1))
        return Fail(Join(path, "tags"), "more than one tag of type " + String::IntToString(type));
      // A missing tag is added, so such an object always ends up with both tags.
      if (!op->GetTag(type) && !op->MakeTag(type))
        return OutOfMemoryError(_source + ": " + path + ": could not add a tag");
    }
    PointObject* po = static_cast<PointObject*>(op);
    const Int32 points = po->GetPointCount();
    if (op->GetType() == Opolygon)
    {
      PolygonObject* poly = static_cast<PolygonObject*>(op);
      const CPolygon* polys = poly->GetPolygonR();
      // The message names the tag's "records" when the tag came from the file; a tag added above
      // has no path, so the object's "tags" is named instead.
      auto it = tagPaths.find(op->GetTag(Tpolygon));
      const String tpath = it != tagPaths.end() ? Join(it->second, "records") : Join(path, "tags");
      // All four corner indices of every polygon must lie inside the point count.
      for (Int32 i = 0; i < poly->GetPolygonCount(); ++i)
        for (Int32 index : {polys[i].a, polys[i].b, polys[i].c, polys[i].d})
          if (index < 0 || index >= points)
            return Fail(tpath + "[" + String::IntToString(i) + "]",
                        "point index " + String::IntToString(index) + " is out of range (" +
                          String::IntToString(points) + " points)");
    }
    else
    {
      SplineObject* spline = static_cast<SplineObject*>(op);
      const Segment* segs = spline->GetSegmentR();
      auto it = tagPaths.find(op->GetTag(Tsegment));
      const String tpath = it != tagPaths.end() ? Join(it->second, "records") : Join(path, "tags");
      Int sum = 0;
      for (Int32 i = 0; i < spline->GetSegmentCount(); ++i)
      {
        // Negative counts are refused before they could offset the sum.
        if (segs[i].cnt < 0)
          return Fail(tpath + "[" + String::IntToString(i) + "]", "a segment cannot have a negative point count");
        sum += segs[i].cnt;
      }
      // When segments exist, their counts must add up to the point count: 4 and 6 on 10 points
      // pass, while 4 and 5 give "the segments hold 9 points, the spline has 10".
      if (spline->GetSegmentCount() > 0 && sum != points)
        return Fail(tpath, "the segments hold " + String::IntToString(sum) + " points, the spline has " +
                             String::IntToString(points));
    }
    return OK;
  }

  Result<void> ReadNodeList(const JsonValue& j, const String& path, host::ListHead& head, NODEKIND kind, Int32 depth,
                            std::unordered_map<BaseTag*, String>* tagPaths = nullptr)
  {
    if (!j.IsArray())
      return Fail(path, String("expected an array of nodes (got ") + TypeName(j) + ")");
    Int i = 0;
    for (const JsonValue e : j)
    {
      const String npath = path + "[" + String::IntToString(i++) + "]";
      BaseList2D* node = HOST_TRY(ReadNode(e, npath, head, kind, depth));
      // Only tag lists pass tagPaths, which maps each tag to its path for CheckPointObject.
      if (tagPaths)
        (*tagPaths)[static_cast<BaseTag*>(node)] = npath;
    }
    return OK;
  }

  // A node's own fields (not its lists); kept out of ReadNode so that the recursion's frames stay small.
  [[gnu::noinline]] Result<BaseList2D*> ReadOwnFields(const JsonValue& j, const String& path, host::ListHead& head,
                                                     NODEKIND kind)
  {
    if (!j.IsObject())
      return Fail(path, String("expected a node (an object) (got ") + TypeName(j) + ")");
    if (!j.Contains("type"))
      return Fail(path, "missing field \"type\"");
    // The list's kind is passed so that unknown ids in a shader list load as shaders.
    const ResolvedType t = HOST_TRY(ResolveType(j.Find("type"), Join(path, "type"), kind));
    // The type must belong in the list it sits in: a tag type inside "objects" fails here.
    if (t.kind != kind)
      return Fail(Join(path, "type"), "type " + String::IntToString(t.type) + " is " + KindName(t.kind) + ", not " +
                                         KindName(kind));
    // Each kind allows its own members. StateField adds "state" in version 2; in version 1 it
    // repeats "params", so "state" counts as an unknown field there.
    switch (kind)
    {
      case NODEKIND::OBJECT:
        HOST_TRY(CheckFields(j, path, {"type", "key", "name", "level", "matrix", "enabled", "editorMode", "renderMode",
                                       "bits", "selected", "active", "nbits", "params", "data", "tags", "shaders",
                                       "children", StateField()}));
        break;
      case NODEKIND::SHADER:
        HOST_TRY(CheckFields(j, path, {"type", "key", "name", "level", "bits", "nbits", "params", "data", "shaders",
                                       "children", StateField()}));
        break;
      case NODEKIND::TAG:
        HOST_TRY(CheckFields(j, path, {"type", "key", "name", "level", "bits", "nbits", "params", "data", "shaders",
                                       "records", StateField()}));
        break;
      default:
        HOST_TRY(CheckFields(j, path, {"type", "key", "name", "level", "bits", "nbits", "params", "data", "shaders",
                                       StateField()}));
        break;
    }

    Int32 level = 0;
    if (t.plugin)
    {
      // A plug-in node needs a level from 0 up to the plug-in's current disk level, which is the
      // most its Read is asked to understand.
      if (!j.Contains("level"))
        return Fail(path, "missing field \"level\" (the plug-in's disk level)");
      level = HOST_TRY(ReadInt32(j.Find("level"), Join(path, "level")));
      if (level < 0)
        return Fail(Join(path, "level"), "a disk level cannot be negative");
      if (level > t.diskLevel)
        return Fail(Join(path, "level"), "stored at level " + String::IntToString(level) +
                                           ", newer than the plug-in's level " + String::IntToString(t.diskLevel));
    }
    else
    {
      // Nodes that are not plug-ins can have neither a level nor data.
      if (j.Contains("level"))
        return Fail(Join(path, "level"), "type " + String::IntToString(t.type) + " is not a registered plug-in");
      if (j.Contains("data"))
        return Fail(Join(path, "data"), "only plug-in nodes have data");
    }
    const host::BuiltinType* bt = t.plugin ? nullptr : host::FindBuiltinType(t.type);
    const Bool isVariableTag = bt && bt->recordSize > 0 && kind == NODEKIND::TAG;
    // Records are refused early on any node that is not a variable tag.
    if (j.Contains("records") && !isVariableTag)
      return Fail(Join(path, "records"), "only variable tags have records");

    BaseList2D* node = HOST_TRY(Allocate(t, path));
    // From here on the document owns the node, so an error anywhere below frees it with the document.
    if (!host::AppendToList(head, node))
    {
      // The node is not in the document yet when appending fails, so it is freed here.
      host::FreeNode(node);
      return Fail(path, "could not insert the node");
    }
    // The node is recorded right after joining the list, before any of the fields below can fail.
    _items.push_back(Item{j, node, path, level, {}});

    if (j.Contains("key"))
    {
      const Int64 key = HOST_TRY(ReadInteger(j.Find("key"), Join(path, "key"), std::numeric_limits<Int64>::min(),
                                             std::numeric_limits<Int64>::max(), "a node key"));
      // Keys must be unique across the whole file.
      if (!_keys.emplace(key, node).second)
        return Fail(Join(path, "key"), "key " + String::IntToString(key) + " is used by another node too");
    }
    if (j.Contains("name"))
      node->SetName(HOST_TRY(ReadText(j.Find("name"), Join(path, "name"))));
    if (j.Contains("bits"))
      node->SetAllBits(HOST_TRY(ReadInt32(j.Find("bits"), Join(path, "bits"))));
    if (j.Contains("nbits"))
      HostNodeAccess::NBits(node) = HOST_TRY(ReadNodeBits(j.Find("nbits"), Join(path, "nbits")));
    if (isVariableTag && j.Contains("records"))
      HOST_TRY(ReadRecords(j.Find("records"), static_cast<VariableTag*>(node), Join(path, "records")));

    if (kind == NODEKIND::OBJECT)
    {
      BaseObject* op = static_cast<BaseObject*>(node);
      if (j.Contains("matrix"))
        op->SetMl(HOST_TRY(ReadMatrix(j.Find("matrix"), Join(path, "matrix"))));
      if (j.Contains("selected"))
      {
        // "selected" true sets BIT_ACTIVE and false clears it.
        if (HOST_TRY(ReadBool(j.Find("selected"), Join(path, "selected"))))
          op->SetBit(BIT_ACTIVE);
        else
          op->DelBit(BIT_ACTIVE);
      }
      if (j.Contains("active") && HOST_TRY(ReadBool(j.Find("active"), Join(path, "active"))))
      {
        // A second "active" object fails, naming the first one's path.
        if (_active)
          return Fail(Join(path, "active"), "only one object can be the active one (" + _activePath + " is too)");
        // "active" with "selected": false fails. Without "selected" there is no check, and
        // SetActiveObject selects the object in Build.
        if (j.Contains("selected") && !op->GetBit(BIT_ACTIVE))
          return Fail(Join(path, "active"), "the active object must be selected");
        _active = op;
        _activePath = path;
      }
      if (j.Contains("enabled"))
        op->SetEnabled(HOST_TRY(ReadBool(j.Find("enabled"), Join(path, "enabled"))));
      for (const char* field : {"editorMode", "renderMode"})
        if (j.Contains(field))
        {
          // A mode is 0 (on) or 1 (off), checked before the cast to MODE.
          const Int64 mode = HOST_TRY(ReadInteger(j.Find(field), Join(path, field), 0, 1, "a mode (0 on, 1 off)"));
          if (String(field) == "editorMode")
            op->SetEditorMode(static_cast<MODE>(mode));
          else
            op->SetRenderMode(static_cast<MODE>(mode));
        }
    }
    return node;
  }

  [[gnu::noinline]] Result<void> ReadTags(const JsonValue& j, BaseObject* op, const String& path, Int32 depth)
  {
    std::unordered_map<BaseTag*, String> tagPaths;
    // CheckPointObject runs even without "tags", so missing point, polygon and segment tags are
    // added.
    if (j.Contains("tags"))
      HOST_TRY(ReadNodeList(j.Find("tags"), Join(path, "tags"), HostNodeAccess::Tags(op), NODEKIND::TAG, depth,
                            &tagPaths));
    return CheckPointObject(op, path, tagPaths);
  }

  Result<BaseList2D*> ReadNode(const JsonValue& j, const String& path, host::ListHead& head, NODEKIND kind, Int32 depth)
  {
    // The depth limit here bounds the recursion through ReadNodeList.
    if (depth > host::SCENE_MAX_DEPTH)
      return Fail(path, "nesting deeper than " + String::IntToString(host::SCENE_MAX_DEPTH) + " levels");
    BaseList2D* node = HOST_TRY(ReadOwnFields(j, path, head, kind));
    // Tags come before shaders and children, so a point object is complete before its children are
    // read.
    if (kind == NODEKIND::OBJECT)
      HOST_TRY(ReadTags(j, static_cast<BaseObject*>(node), path, depth));
    if (j.Contains("shaders"))
      HOST_TRY(ReadNodeList(j.Find("shaders"), Join(path, "shaders"), HostNodeAccess::Shaders(node), NODEKIND::SHADER,
                            depth + 1));
    if (j.Contains("children"))
      HOST_TRY(ReadNodeList(j.Find("children"), Join(path, "children"), HostNodeAccess::Children(node), kind, depth + 1));
    return node;
  }

  Result<void> Build(const JsonValue& root)
  {
    if (!root.IsObject())
      return Fail("", "expected a JSON object at the top");
    // Unknown top-level members fail before "format" is checked.
    HOST_TRY(CheckFields(root, "", {"format", "version", "params", "objects", "materials"}));
    if (!root.Contains("format"))
      return Fail("", "missing field \"format\"");
    if (!root.Find("format").IsText() || root.Find("format").GetText() != FORMAT_NAME)
      return Fail("format", String("not a scene file (expected \"") + FORMAT_NAME + "\")");
    if (!root.Contains("version"))
      return Fail("", "missing field \"version\"");
    _version = HOST_TRY(ReadInt32(root.Find("version"), "version"));
    // Versions 1 up to this host's SCENE_FORMAT_VERSION are read; anything else is refused.
    if (_version < 1 || _version > host::SCENE_FORMAT_VERSION)
      return Fail("version", "format version " + String::IntToString(_version) + " cannot be read (this host reads 1 to " +
                               String::IntToString(host::SCENE_FORMAT_VERSION) + ")");
    if (!root.Contains("objects"))
      return Fail("", "missing field \"objects\"");

    // 1. The trees, with each node's own fields.
    HOST_TRY(ReadNodeList(root.Find("objects"), "objects", HostNodeAccess::Objects(_doc), NODEKIND::OBJECT, 0));
    if (root.Contains("materials"))
      HOST_TRY(ReadNodeList(root.Find("materials"), "materials", HostNodeAccess::Materials(_doc), NODEKIND::MATERIAL, 0));

    // 2. Parameters and plug-in data, now that every link target exists.
    if (root.Contains("params"))
    {
      BaseContainer bc;
      // The document's own parameters are read unchecked and merged into its container.
      HOST_TRY(ReadParams(root.Find("params"), bc, "params", 0));
      _doc->GetDataInstance()->MergeContainer(bc);
    }
    // Items are in creation order, parents before their tags, shaders and children.
    for (Item& item : _items)
    {
      const JsonValue& j = item.json;
      // Stored parameters go over what Init set, so parameters newer than the file keep defaults.
      BaseContainer bc;
      if (j.Contains("params"))
      {
        // Version 1 files are never checked against descriptions; version 2 checks every node
        // whose type has one.
        const Schema* schema = _version >= 2 ? HOST_TRY(_schemas.Of(item.node, _source + ": " + item.path)) : nullptr;
        if (schema)
          HOST_TRY(ReadDescribedParams(j.Find("params"), bc, Join(item.path, "params"), *schema));
        else
          HOST_TRY(ReadParams(j.Find("params"), bc, Join(item.path, "params"), 0));
      }
      // "state" is read unchecked into the same container; an id it shares with "params" takes the
      // "state" value.
      if (j.Contains("state"))
        HOST_TRY(ReadParams(j.Find("state"), bc, Join(item.path, "state"), 0));
      // Merging keeps what Init set for ids the file does not name.
      item.node->GetDataInstance()->MergeContainer(bc);
      if (j.Contains("data"))
        item.data = HOST_TRY(ReadStream(j.Find("data"), Join(item.path, "data"), 0));
    }

    // 3. Every plug-in node reads with the level it was stored at.
    for (Item& item : _items)
    {
      // Only plug-in nodes have NodeData to read.
      NodeData* data = item.node->GetNodeData();
      if (!data)
        continue;
      // Each item's values are moved into the stream and used once.
      HyperFile hf(std::move(item.data));
      hf.SetFileVersion(item.level);
      // Read gets the level stored in the file, which may be older than the plug-in's current one.
      if (!data->Read(item.node, &hf, item.level))
        return Fail(item.path, "the plug-in's Read failed (level " + String::IntToString(item.level) + ")");
    }

    // The active object is selected, and the one the document reports.
    if (_active)
      _doc->SetActiveObject(_active, SELECTION::ADD);

    // 4. The document is complete: tell every node.
    std::unordered_map<const BaseList2D*, const Item*> itemOf;
    // Items are indexed by node only when changes are wanted.
    if (_changes)
      for (const Item& item : _items)
        itemOf.emplace(item.node, &item);
    std::vector<BaseList2D*> nodes;
    // Every node in the document gets the message, including tags that CheckPointObject added;
    // only nodes from the file are compared.
    host::detail::CollectDocumentNodes(_doc, nodes);
    for (BaseList2D* n : nodes)
    {
      const auto item = itemOf.find(n);
      // The container is copied before the message only for nodes whose changes are compared.
      const BaseContainer before = item != itemOf.end() ? *n->GetDataInstance() : BaseContainer();
      DocumentInfoData info{MSG_DOCUMENTINFO_TYPE_LOAD, _doc};
      n->Message(MSG_DOCUMENTINFO, &info);
      if (item != itemOf.end())
        NoteChanges(*item->second, before);
    }
    return OK;
  }

  // The parameters a node changed in answer to MSG_DOCUMENTINFO. Nodes without a description (or whose
  // description cannot be had) are passed over: what they change is no parameter a file names.
  void NoteChanges(const Item& item, const BaseContainer& before)
  {
    // Schema errors are ignored here, and such a node reports no changes.
    Result<const Schema*> schema = _schemas.Of(item.node, _source + ": " + item.path);
    if (schema.IsError() || !schema.GetValue())
      return;
    const BaseContainer& after = *item.node->GetDataInstance();
    for (const host::NamedEntry& n : schema.GetValue()->Entries())
    {
      const Int32 id = n.entry->id.id;
      const GeData was = before.GetData(id);
      const GeData now = after.GetData(id);
      // NaN never equals NaN, so two NaNs count as unchanged explicitly.
      const Bool bothNaN = was.GetType() == DA_REAL && now.GetType() == DA_REAL && std::isnan(was.GetFloat()) &&
                           std::isnan(now.GetFloat());
      // Buttons hold no value to compare.
      if (n.button || was == now || bothNaN)
        continue;
      // Each change is named by the node's path and the parameter's name, as "…params.<name>".
      _changes->push_back(host::LoadChange{_source + ": " + Join(Join(item.path, "params"), n.name), item.node, id, was, now});
    }
  }

  // Format 2 keeps a node's container entries that are not parameters apart from them.
  const char* StateField() const { return _version >= 2 ? "state" : "params"; }

  // Node bits: a list of bit numbers from 0 to 63.
  Result<UInt64> ReadNodeBits(const JsonValue& j, const String& path) const
  {
    if (!j.IsArray())
      return Fail(path, String("expected an array of node bit numbers (got ") + TypeName(j) + ")");
    UInt64 bits = 0;
    Int i = 0;
    for (const JsonValue e : j)
    {
      // Each number must be from 0 to 63; a repeated number sets the same bit again.
      const Int64 bit = HOST_TRY(ReadInteger(e, path + "[" + String::IntToString(i++) + "]", 0, 63, "a node bit (0 to 63)"));
      bits |= UInt64(1) << bit;
    }
    return bits;
  }

  String _source;
  BaseDocument* _doc = nullptr;
  BaseObject* _active = nullptr;   // the object a file marks "active"
  String _activePath;
  Int32 _version = 0;
  std::unordered_map<Int64, BaseList2D*> _keys;
  std::vector<Item> _items;
  SchemaCache _schemas;   // the descriptions parameters are checked against
  std::vector<host::LoadChange>* _changes = nullptr;
};
} // namespace

namespace host
{
// Non-value entries give an empty name, which IsValueEntry tests; any type not listed is named
// "Custom <id>".
String SceneValueTypeName(Int32 dtype)
{
  switch (dtype)
  {
    case DTYPE_GROUP:
    case DTYPE_BUTTON:
    case DTYPE_SEPARATOR:
    case DTYPE_TITLE:
    case DTYPE_STATIC: return String();
    case DA_NIL: return "None";
    case DA_LONG: return "Int32";
    case DA_LLONG: return "Int64";
    case DA_REAL: return "Float";
    case DTYPE_BOOL: return "Bool";
    case DA_VECTOR: return "Vector";
    case DA_MATRIX: return "Matrix";
    case DA_STRING: return "String";
    case DA_CONTAINER: return "Container";
    case DA_ALIASLINK: return "Link";
    default: return "Custom " + String::IntToString(dtype);
  }
}

Bool IsValueEntry(const DescriptionEntry& entry)
{
  // An entry holds a value when its type has a name and it is not a button.
  return SceneValueTypeName(entry.id.dtype).IsPopulated() && !IsButtonEntry(entry);
}

String FloatToSceneText(Float v)
{
  // Non-finite values use the same text as Saver.
  if (const char* text = NonFiniteFloatText(v))
    return text;
  char buf[32];
  // to_chars without a format gives the shortest text that reads back as the same double, and 32
  // bytes hold any such text.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(std::string(buf, r.ptr));
}

namespace
{
// A new node of a registered object, tag or shader type, for looking at its description (free it with
// FreeNode).
Result<BaseList2D*> AllocNodeToDescribe(Int32 type)
{
  const PluginEntry* plugin = FindPlugin(type);
  // Only registered object, tag and shader plug-ins can be described this way.
  if (!plugin || (plugin->type != PLUGINTYPE::OBJECT && plugin->type != PLUGINTYPE::SHADER &&
                  plugin->type != PLUGINTYPE::TAG))
    return IllegalArgumentError("type " + String::IntToString(type) + " is no registered object, tag or shader");
  BaseList2D* node = AllocPluginNode(type);
  if (!node)
    return OutOfMemoryError("could not create a node of type " + String::IntToString(type) +
                            " (the plug-in's allocation or Init failed)");
  return node;
}
} // namespace

Result<DescriptionPtr> DescribeNodeType(Int32 type, BaseContainer* made)
{
  // The node is freed on every path once it is allocated, after its description and container are
  // taken.
  BaseList2D* node = HOST_TRY(AllocNodeToDescribe(type));
  DescriptionPtr description(Description::Alloc());
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  const Bool described = description && node->GetDescription(description.get(), flags);
  // made receives the container Init left, even when the description cannot be built.
  if (made)
    *made = *node->GetDataInstance();
  FreeNode(node);
  if (!description)
    return OutOfMemoryError("could not allocate a description");
  if (!described)
  {
    if (const String problem = DescriptionResourceProblem(type); problem.IsPopulated())
      return IllegalStateError(problem);
    return IllegalStateError("type " + String::IntToString(type) + " could not build its description");
  }
  return description;
}

Result<Int32> ResolveParameterKey(BaseList2D* node, const String& key)
{
  // A Schema is built for each call and not cached.
  if (!node)
    return NullptrError("no node to look the parameter up on");
  const std::unique_ptr<Schema> schema = HOST_TRY(Schema::Of(node));
  // A type without a description has no named parameters to resolve.
  if (!schema)
    return IllegalArgumentError("type " + String::IntToString(node->GetType()) + " has no parameters");
  const DescriptionEntry* entry = HOST_TRY(schema->Resolve(key.GetStd()));
  return entry->id.id;
}

Result<Int32> ResolveParameterKey(Int32 type, const String& key)
{
  // The temporary node is freed whatever the result.
  BaseList2D* node = HOST_TRY(AllocNodeToDescribe(type));
  Result<Int32> id = ResolveParameterKey(node, key);
  FreeNode(node);
  return id;
}

Bool RegisterCustomDataType(Int32 type, CustomDataAllocator alloc)
{
  // Registering the same allocator again returns true; a different allocator for a taken id
  // returns false and the first one stays.
  if (!alloc)
    return false;
  CustomRegistry& r = Customs();
  std::lock_guard lock(r.mutex);
  auto [it, inserted] = r.types.emplace(type, alloc);
  return inserted || it->second == alloc;
}

Result<String> SaveDocumentToText(BaseDocument* doc, const String& sourceName, const std::filesystem::path& folder)
{
  if (!doc)
    return NullptrError("doc must not be nullptr!");
  Saver saver(sourceName, folder);
  // Saver's own errors return before any text is built.
  const ojson root = HOST_TRY(saver.Document(doc));
  try
  {
    std::string out;
    Pretty(root, 0, out);
    // The text ends with a newline.
    return String(std::move(out)) + "\n";
  }
  catch (const std::exception& e)
  {
    return UnexpectedError(sourceName + ": could not write the document (" + e.what() + ")");
  }
}

Result<void> SaveDocument(BaseDocument* doc, const Url& file)
{
  const String name = file.GetString();
  // The file a link leads to is the one saved; anything but a regular file is refused before the
  // document is even written out.
  const std::filesystem::path target = HOST_TRY(ResolveWriteTarget(file));
  // File names are written for the folder the file is read from again: the one its name gives (a link's
  // own folder, as loading takes it).
  std::error_code ec;
  // The folder comes from the name given, not from the resolved target; if it cannot be made
  // absolute, an empty folder keeps every file name.
  const std::filesystem::path absolute = std::filesystem::absolute(file.GetPath(), ec);
  const String text = HOST_TRY(SaveDocumentToText(doc, name, ec ? std::filesystem::path() : absolute.parent_path()));
  // The text goes to a temporary file beside the target first, and the target is touched only by
  // ReplaceRegularFile once that write has succeeded.
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      return UnexpectedError(name + ": cannot write the file");
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Checking after close also catches errors that appear only when the buffer is flushed.
    out.close();
    if (!out)
    {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return UnexpectedError(name + ": cannot write the file");
    }
  }
  // If the replacement fails, the temporary file is removed and that error returned.
  if (Result<void> replaced = ReplaceRegularFile(tmp, target, file); replaced.IsError())
  {
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    return replaced;
  }
  return OK;
}

Result<BaseDocument*> LoadDocumentFromText(const String& text, const String& sourceName,
                                           std::vector<LoadChange>* changes)
{
  Loader loader(sourceName, changes);
  return loader.Load(text);
}

Result<BaseDocument*> LoadDocument(const Url& file, std::vector<LoadChange>* changes)
{
  const String name = file.GetString();
  // Binary mode keeps the bytes as they are on disk, with no newline translation.
  std::ifstream in(file.GetPath(), std::ios::binary);
  if (!in)
    return IllegalArgumentError(name + ": cannot open the file");
  // Read straight into the text (one copy of a large file, not three).
  String text;
  try
  {
    std::error_code ec;
    // When the size is known, the text is sized once and read in one go; otherwise it is read
    // through iterators.
    const std::uintmax_t size = std::filesystem::file_size(file.GetPath(), ec);
    if (ec)
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    else
    {
      text.resize(static_cast<std::size_t>(size));
      in.read(text.data(), static_cast<std::streamsize>(size));
      // Shrinks the text to the bytes actually read, in case the file got shorter since its size
      // was taken.
      text.resize(static_cast<std::size_t>(in.gcount()));
    }
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(name + ": not enough memory to read the file");
  }
  catch (const std::length_error&)
  {
    return OutOfMemoryError(name + ": not enough memory to read the file");
  }
  // Only bad() counts as a read error; the fail or eof bits a short read sets are not treated as
  // one.
  if (in.bad())
    return IllegalArgumentError(name + ": cannot read the file");
  BaseDocument* doc = HOST_TRY(LoadDocumentFromText(text, name, changes));
  // The document's path is the folder it was read from, whatever it was saved with, so that files it
  // names relatively (a bitmap shader's image) are found beside it.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file.GetPath(), ec);
  // DOCUMENT_PATH is set to the file's folder, made absolute when that succeeds, overriding
  // anything the file's params gave.
  doc->GetDataInstanceRef().SetString(DOCUMENT_PATH, String((ec ? file.GetPath() : absolute).parent_path().string()));
  return doc;
}
} // namespace host
