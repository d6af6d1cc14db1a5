/*
 * Implements documents with their object, material and scene-hook lists, the object selection,
 * scene hooks created on demand, and a snapshot-based undo. StartUndo and EndUndo nest by a depth
 * count: only the outermost pair opens and closes a step. The first AddUndo in a step snapshots
 * every node of the document along with a clone of each. DoUndo pops the last closed step, finds
 * each recorded node by GUID or replaces it with its clone, empties all lists and rebuilds them in
 * snapshot order, restores state and own members, and moves every node left out to the document's
 * trash, where it stays alive.
 */
#include "host/scene/document.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "internal.h"

// ---------------------------------------------------------------------------------------------------
// Undo state

namespace host
{
// Everything DoUndo needs to put one node back: which list held it and whose, plus its data, name,
// bits, dirty counts and, for objects, matrix and modes.
struct NodeSnapshot
{
  Int guid = 0;
  NODEKIND kind = NODEKIND::OBJECT;
  LISTKIND list = LISTKIND::OBJECTS;
  Int ownerGuid = 0;   // the node whose list held it; 0 for the document's own lists
  BaseContainer bc;
  String name;
  Int32 bits = 0;
  UInt64 nbits = 0;
  Matrix ml;
  Bool enabled = true;
  MODE editorMode = MODE::ON;
  MODE renderMode = MODE::ON;
  Int dirtyMatrix = 0;
  Int dirtyData = 0;
  Int dirtyCache = 0;
  BaseList2D* copy = nullptr;   // owned until DoUndo uses or frees it
};

// One undo step: the AddUndo entries, whether the outermost EndUndo has closed it, and the
// snapshot taken at its first AddUndo.
struct UndoStep
{
  std::vector<UndoEntry> entries;
  Bool closed = false;
  Bool hasSnapshot = false;
  Int dirtyRaises = 0;               // the process's dirty raises when the snapshot was taken
  std::vector<NodeSnapshot> nodes;   // pre-order, so every list's members come in list order
  std::unordered_set<Int> created;   // NEWOBJ entries
};

struct UndoState
{
  std::vector<UndoStep> steps;
  // Nesting count of open StartUndo calls; zero when no step is open.
  Int32 depth = 0;

  // Frees the clones still held by steps that were never undone.
  ~UndoState()
  {
    for (UndoStep& s : steps)
      for (NodeSnapshot& n : s.nodes)
        FreeNode(n.copy);
  }
};
} // namespace host

namespace
{
// Records every node CollectDocumentNodes returns, in its order. A node whose list belongs to the
// document gets owner 0. A failed clone is reported, and the node is still recorded, so it can
// only come back if it still exists at undo time.
void TakeSnapshot(BaseDocument* doc, host::UndoStep& step)
{
  std::vector<BaseList2D*> nodes;
  host::detail::CollectDocumentNodes(doc, nodes);
  step.nodes.reserve(nodes.size());
  for (BaseList2D* n : nodes)
  {
    host::NodeSnapshot s;
    s.guid = n->GetGUID();
    s.kind = n->GetKind();
    const host::ListHead* head = n->GetListHead();
    s.list = head->kind;
    s.ownerGuid = head->owner == doc ? 0 : static_cast<BaseList2D*>(head->owner)->GetGUID();
    s.bc = *n->GetDataInstance();
    s.name = n->GetName();
    s.bits = n->GetAllBits();
    s.dirtyMatrix = n->GetDirty(DIRTYFLAGS::MATRIX);
    s.dirtyData = n->GetDirty(DIRTYFLAGS::DATA);
    s.dirtyCache = n->GetDirty(DIRTYFLAGS::CACHE);
    s.nbits = HostNodeAccess::NBits(n);
    if (n->GetKind() == NODEKIND::OBJECT)
    {
      const BaseObject* op = static_cast<const BaseObject*>(n);
      s.ml = op->GetMl();
      s.enabled = op->IsEnabled();
      s.editorMode = op->GetEditorMode();
      s.renderMode = op->GetRenderMode();
    }
    s.copy = host::detail::CloneSingle(n, COPYFLAGS::NONE, nullptr);
    if (!s.copy)
      DiagnosticOutput("Undo: could not copy node " + String::IntToString(s.guid) +
                       "; it cannot be brought back if it is freed.");
    step.nodes.push_back(std::move(s));
  }
  step.dirtyRaises = host::detail::GetDirtyRaiseCount();
  step.hasSnapshot = true;
}

// The document's own lists need no owner; child and shader lists need one, and tag lists need an
// object owner, otherwise null is returned and the caller treats the node as unplaced.
host::ListHead* ListOf(BaseDocument* doc, BaseList2D* owner, host::LISTKIND list)
{
  switch (list)
  {
    case host::LISTKIND::OBJECTS: return &HostNodeAccess::Objects(doc);
    case host::LISTKIND::MATERIALS: return &HostNodeAccess::Materials(doc);
    case host::LISTKIND::HOOKS: return &HostNodeAccess::Hooks(doc);
    case host::LISTKIND::CHILDREN: return owner ? &HostNodeAccess::Children(owner) : nullptr;
    case host::LISTKIND::SHADERS: return owner ? &HostNodeAccess::Shaders(owner) : nullptr;
    case host::LISTKIND::TAGS:
      return owner && owner->GetKind() == NODEKIND::OBJECT ? &HostNodeAccess::Tags(static_cast<BaseObject*>(owner))
                                                           : nullptr;
  }
  return nullptr;
}

// Dirty counts are not restored here; DoUndo sets them only for nodes rebuilt from copies.
void RestoreState(BaseList2D* node, const host::NodeSnapshot& s)
{
  if (*node->GetDataInstance() != s.bc)
    *node->GetDataInstance() = s.bc;
  node->SetName(s.name);
  node->SetAllBits(s.bits);
  HostNodeAccess::NBits(node) = s.nbits;
  if (node->GetKind() == NODEKIND::OBJECT)
  {
    BaseObject* op = static_cast<BaseObject*>(node);
    op->SetMl(s.ml);
    op->SetEnabled(s.enabled);
    op->SetEditorMode(s.editorMode);
    op->SetRenderMode(s.renderMode);
  }
}
} // namespace

namespace host::detail
{
void FreeUndoState(BaseDocument* doc)
{
  // Destroying the undo state frees every clone its steps still own.
  HostNodeAccess::Undo(doc).reset();
}
} // namespace host::detail

// ---------------------------------------------------------------------------------------------------
// AtomArray, scene hooks

AtomArray* AtomArray::Alloc()
{
  return NewObj<AtomArray>();
}

void AtomArray::Free(AtomArray*& arr)
{
  DeleteObj(arr);
}

// On a refused or failed allocation the node is not added; the same node may be added more than
// once.
Bool AtomArray::Append(BaseList2D* node)
{
  if (host::AllocationShouldFail())
    return false;
  try
  {
    _nodes.push_back(node);
  }
  catch (const std::bad_alloc&)
  {
    return false;
  }
  return true;
}

// Returns the index of the first match, or -1 if the node is not in the array.
Int32 AtomArray::Find(const BaseList2D* node) const
{
  for (std::size_t i = 0; i < _nodes.size(); ++i)
    if (_nodes[i] == node)
      return static_cast<Int32>(i);
  return -1;
}

BaseSceneHook::BaseSceneHook(Int32 type) : BaseList2D(type, NODEKIND::SCENEHOOK) {}

// ---------------------------------------------------------------------------------------------------
// BaseDocument

BaseDocument::BaseDocument() : BaseList2D(Tbasedocument, NODEKIND::DOCUMENT) {}

BaseDocument::~BaseDocument() = default;

BaseDocument* BaseDocument::Alloc()
{
  return NewObj<BaseDocument>();
}

// The caller's pointer is nulled before the node is freed.
void BaseDocument::Free(BaseDocument*& doc)
{
  BaseList2D* node = doc;
  doc = nullptr;
  host::FreeNode(node);
}

// A predecessor takes precedence over a parent: it must be in this document and, if a parent is
// also given, directly under it. A parent alone must belong to this document. With neither, the
// object goes into the top-level list.
Bool BaseDocument::InsertObject(BaseObject* op, BaseObject* parent, BaseObject* pred)
{
  if (!op)
    return false;
  if (pred)
  {
    if (pred->GetDocument() != this || (parent && pred->GetUp() != parent))
    {
      DiagnosticOutput("Scene: refused to insert an object after one that is not where it was said to be.");
      return false;
    }
    return op->InsertAfter(pred);
  }
  if (parent)
  {
    if (parent->GetDocument() != this)
    {
      DiagnosticOutput("Scene: refused to insert an object under a parent from another document.");
      return false;
    }
    return op->InsertUnder(parent);
  }
  return host::InsertIntoList(_objects, op, nullptr);
}

// Collects every top-level object's subtree first, then returns the first object in that order
// whose name matches exactly; other node kinds in the subtrees are skipped.
BaseObject* BaseDocument::SearchObject(const String& name) const
{
  std::vector<BaseList2D*> nodes;
  for (GeListNode* n = _objects.first; n; n = n->GetNext())
    host::detail::CollectSubtree(static_cast<BaseList2D*>(n), nodes);
  for (BaseList2D* n : nodes)
    if (n->GetKind() == NODEKIND::OBJECT && n->GetName() == name)
      return static_cast<BaseObject*>(n);
  return nullptr;
}

Bool BaseDocument::InsertMaterial(BaseMaterial* mat, BaseMaterial* pred)
{
  return host::InsertIntoList(_materials, mat, pred);
}

namespace
{
// Pre-order walk: each object, then everything below it, then its next sibling.
void CollectActive(BaseObject* op, AtomArray& out)
{
  for (; op; op = op->GetNext())
  {
    if (op->GetBit(BIT_ACTIVE))
      out.Append(op);
    CollectActive(op->GetDown(), out);
  }
}

void ClearActive(BaseObject* op)
{
  for (; op; op = op->GetNext())
  {
    op->DelBit(BIT_ACTIVE);
    ClearActive(op->GetDown());
  }
}
} // namespace

// The flags are ignored, and the selection is emptied before collecting.
void BaseDocument::GetActiveObjects(AtomArray& selection, GETACTIVEOBJECTFLAGS) const
{
  selection.Flush();
  CollectActive(GetFirstObject(), selection);
}

BaseObject* BaseDocument::GetActiveObject() const
{
  // The last one made active, unless it has been deselected, moved out or freed since.
  if (BaseList2D* last = host::FindNodeByGuid(_activeGuid);
      last && last->GetKind() == NODEKIND::OBJECT && last->GetBit(BIT_ACTIVE) && last->GetDocument() == this)
    return static_cast<BaseObject*>(last);
  AtomArray arr;
  GetActiveObjects(arr, GETACTIVEOBJECTFLAGS::NONE);
  return static_cast<BaseObject*>(arr.GetIndex(0));
}

// NEW clears the whole tree and then falls into ADD, so NEW with a null object leaves nothing
// selected. SUB leaves _activeGuid alone; GetActiveObject skips it once its active bit is gone.
void BaseDocument::SetActiveObject(BaseObject* op, SELECTION mode)
{
  switch (mode)
  {
    case SELECTION::NEW:
      ClearActive(GetFirstObject());
      _activeGuid = 0;
      [[fallthrough]];
    case SELECTION::ADD:
      if (op)
      {
        op->SetBit(BIT_ACTIVE);
        _activeGuid = op->GetGUID();
      }
      break;
    case SELECTION::SUB:
      if (op)
        op->DelBit(BIT_ACTIVE);
      break;
  }
}

// An existing hook of that type is returned. Otherwise one is created if a scene-hook plug-in has
// that id, and appended, so later calls find it in the list.
BaseSceneHook* BaseDocument::FindSceneHook(Int32 id)
{
  for (GeListNode* n = _hooks.first; n; n = n->GetNext())
    if (n->GetType() == id)
      return static_cast<BaseSceneHook*>(n);
  const host::PluginEntry* e = host::FindPlugin(id);
  if (!e || e->type != PLUGINTYPE::SCENEHOOK)
    return nullptr;
  BaseList2D* hook = AllocPluginNode(id);
  if (!hook)
    return nullptr;
  host::AppendToList(_hooks, hook);
  return static_cast<BaseSceneHook*>(hook);
}

Float BaseDocument::GetTime() const
{
  // The time lives in the document's data container and reads 0.0 when unset.
  return GetDataInstance()->GetFloat(DOCUMENT_TIME, 0.0);
}

void BaseDocument::SetTime(Float seconds)
{
  GetDataInstance()->SetFloat(DOCUMENT_TIME, seconds);
}

// Example: Start, Start, AddUndo, End, End records one step, closed at the last End; only the
// depth change from 0 opens a step.
void BaseDocument::StartUndo()
{
  if (!_undo)
    _undo = std::make_unique<host::UndoState>();
  if (_undo->depth++ == 0)
    _undo->steps.emplace_back();
}

// Refused outside a step, for an unknown type, or with a null node.
Bool BaseDocument::AddUndo(UNDOTYPE type, BaseList2D* node)
{
  if (!_undo || _undo->depth == 0)
  {
    DiagnosticOutput("Undo: AddUndo outside an undo step was refused.");
    return false;
  }
  switch (type)
  {
    case UNDOTYPE::CHANGE:
    case UNDOTYPE::CHANGE_SMALL:
    case UNDOTYPE::NEWOBJ:
    case UNDOTYPE::DELETEOBJ:
    case UNDOTYPE::CHANGE_HIERARCHY: break;
    default: DiagnosticOutput("Undo: unknown undo type refused."); return false;
  }
  if (!node)
    return false;
  host::UndoStep& step = _undo->steps.back();
  // Only the first AddUndo of a step snapshots, so the snapshot shows the document as it was at
  // that call.
  if (!step.hasSnapshot)
    TakeSnapshot(this, step);
  // Nodes recorded as NEWOBJ are left out when the step is undone.
  if (type == UNDOTYPE::NEWOBJ)
    step.created.insert(node->GetGUID());
  step.entries.push_back(host::UndoEntry{type, node, node->GetGUID()});
  return true;
}

Bool BaseDocument::EndUndo()
{
  if (!_undo || _undo->depth == 0)
  {
    DiagnosticOutput("Undo: EndUndo without StartUndo.");
    return false;
  }
  if (--_undo->depth == 0)
  {
    host::UndoStep& step = _undo->steps.back();
    if (step.entries.empty())
      _undo->steps.pop_back();   // a step that recorded nothing is not an undo step
    else
      step.closed = true;
  }
  return true;
}

// Refused while a step is still open or when the last step was never closed. The step is moved out
// first, so it cannot be undone twice.
Bool BaseDocument::DoUndo()
{
  if (!_undo || _undo->depth != 0 || _undo->steps.empty() || !_undo->steps.back().closed)
    return false;
  host::UndoStep step = std::move(_undo->steps.back());
  _undo->steps.pop_back();

  // 1. Decide which recorded nodes come back: created ones (and what lay below them) do not.
  std::unordered_set<Int> excluded;
  std::unordered_map<Int, BaseList2D*> resolved;
  std::vector<const host::NodeSnapshot*> placed;
  // Snapshots are in pre-order, so every owner is resolved or excluded before its members are
  // seen; a member whose owner could not come back is dropped.
  for (host::NodeSnapshot& s : step.nodes)
  {
    if (step.created.count(s.guid) || (s.ownerGuid != 0 && excluded.count(s.ownerGuid)))
    {
      excluded.insert(s.guid);
      continue;
    }
    if (s.ownerGuid != 0 && !resolved.count(s.ownerGuid))
    {
      excluded.insert(s.guid);   // its holder could not be brought back
      continue;
    }
    BaseList2D* node = host::FindNodeByGuid(s.guid);
    // The document itself is never placed in a list.
    if (node && node->GetKind() == NODEKIND::DOCUMENT)
      node = nullptr;
    if (!node && s.copy)
    {
      // The node was freed during the step: its copy takes its place and its identity. Its dirty counts
      // must go on from where the freed node's ended (whoever read them then must see a change), and
      // they cannot have grown since the snapshot by more than every raise in the process together.
      node = s.copy;
      s.copy = nullptr;
      host::detail::ReassignGuid(node, s.guid);
      // Example: with a data count of 4 in the snapshot, 10 raises then and 13 now, the copy gets
      // 7; the SetDirty below raises it once more.
      const Int raisedSince = host::detail::GetDirtyRaiseCount() - step.dirtyRaises;
      HostNodeAccess::SetDirtyCounts(node, s.dirtyMatrix + raisedSince, s.dirtyData + raisedSince,
                                     s.dirtyCache + raisedSince);
      node->SetDirty(DIRTYFLAGS::DATA);
    }
    if (!node)
    {
      excluded.insert(s.guid);
      continue;
    }
    resolved[s.guid] = node;
    placed.push_back(&s);
  }

  // 2. Take every node out of the lists: what is in the document now and what comes back.
  std::vector<BaseList2D*> current;
  // Every node now in the document, step-created ones included, is taken out of its list.
  host::detail::CollectDocumentNodes(this, current);
  std::unordered_set<BaseList2D*> keep;
  for (auto& [guid, node] : resolved)
    keep.insert(node);
  for (BaseList2D* n : current)
    n->Remove();
  // Returning nodes are also taken out wherever they are now, including the trash, where an
  // earlier undo may have left them.
  for (BaseList2D* n : keep)
  {
    n->Remove();
    auto it = std::find(_trash.begin(), _trash.end(), n);
    if (it != _trash.end())
      _trash.erase(it);
  }
  // Whatever still hangs below a returning node was not there before the step.
  std::vector<BaseList2D*> strays;
  // The child, shader and tag lists of returning nodes are emptied, since step 3 refills them from
  // the snapshot.
  for (BaseList2D* n : keep)
  {
    std::vector<host::ListHead*> heads = {&HostNodeAccess::Children(n), &HostNodeAccess::Shaders(n)};
    if (n->GetKind() == NODEKIND::OBJECT)
      heads.push_back(&HostNodeAccess::Tags(static_cast<BaseObject*>(n)));
    for (host::ListHead* h : heads)
      while (GeListNode* m = h->first)
      {
        m->Remove();
        strays.push_back(static_cast<BaseList2D*>(m));
      }
  }

  // 3. Rebuild the lists in recorded order and restore each node's state.
  for (const host::NodeSnapshot* s : placed)
  {
    BaseList2D* node = resolved[s->guid];
    BaseList2D* owner = s->ownerGuid != 0 ? resolved[s->ownerGuid] : nullptr;
    // A node whose list cannot be found or accepted is not restored and ends in the trash.
    host::ListHead* head = ListOf(this, owner, s->list);
    if (!head || !host::AppendToList(*head, node))
    {
      strays.push_back(node);
      continue;
    }
    RestoreState(node, *s);
  }
  // Own members (points, records ...) of nodes that lived through the step come from their copies. A
  // node they change is dirty, as after any edit; members kept in a tag (a spline's points) change
  // its object too.
  for (host::NodeSnapshot& s : step.nodes)
  {
    // Only nodes that still existed have a copy left here; a copy that replaced a freed node was
    // nulled above.
    if (!s.copy || !resolved.count(s.guid))
      continue;
    BaseList2D* node = resolved[s.guid];
    if (HostNodeAccess::SameMembers(s.copy, node))
      continue;
    HostNodeAccess::CopyMembers(s.copy, node);
    node->SetDirty(DIRTYFLAGS::DATA);
    if (node->GetKind() == NODEKIND::TAG)
      if (BaseObject* owner = static_cast<BaseTag*>(node)->GetObject())
        owner->SetDirty(DIRTYFLAGS::DATA);
  }

  // 4. What the step created (and anything left unplaced) stays alive, out of the document.
  std::unordered_set<BaseList2D*> inTrash(_trash.begin(), _trash.end());
  // Only nodes that are not back in a list and not already in the trash are added, so the trash
  // never holds duplicates.
  auto toTrash = [&](BaseList2D* n) {
    if (!n->IsInList() && inTrash.insert(n).second)
      _trash.push_back(n);
  };
  for (BaseList2D* n : current)
    toTrash(n);
  for (BaseList2D* n : strays)
    toTrash(n);

  // Frees the copies that were not used to replace freed nodes.
  for (host::NodeSnapshot& s : step.nodes)
    host::FreeNode(s.copy);
  return true;
}

namespace host
{
// Returns a copy of each step's entries and closed flag, in order, oldest first.
std::vector<UndoStepInfo> GetUndoSteps(const BaseDocument* doc)
{
  std::vector<UndoStepInfo> out;
  if (!doc || !doc->_undo)
    return out;
  for (const UndoStep& s : doc->_undo->steps)
    out.push_back(UndoStepInfo{s.entries, s.closed});
  return out;
}

// Creates any missing hook for each registered scene-hook plug-in before listing, so calling this
// can add hooks to the document.
std::vector<BaseSceneHook*> GetSceneHooks(BaseDocument* doc)
{
  std::vector<BaseSceneHook*> out;
  if (!doc)
    return out;
  for (const PluginEntry* e : GetPlugins())
    if (e->type == PLUGINTYPE::SCENEHOOK)
      doc->FindSceneHook(e->id);
  for (GeListNode* n = doc->_hooks.first; n; n = n->GetNext())
    out.push_back(static_cast<BaseSceneHook*>(n));
  return out;
}

// Returns a copy of the trash, or an empty vector for a null document.
std::vector<BaseList2D*> GetUndoTrash(const BaseDocument* doc)
{
  return doc ? doc->_trash : std::vector<BaseList2D*>();
}
} // namespace host
