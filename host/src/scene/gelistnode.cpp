/*
 * Keeps the scene's doubly linked node lists and a process-wide registry that maps guids to live
 * nodes. Each BaseList2D registers under a fresh guid when it is constructed and leaves the
 * registry when destroyed or freed; lookups and reassignment share the registry mutex. Every
 * insertion passes CheckInsert, which refuses a node already in a list, a list of the wrong kind
 * or a target below the node itself, before Link splices the node between two neighbours of a
 * ListHead. FreeNode tears down a node's whole subtree before it unlinks, unregisters and deletes
 * the node. Messages and node-bit changes are logged per node under a separate log mutex, and
 * dirty counters feed a process-wide raise count.
 */
#include "host/scene/gelistnode.h"

#include <mutex>
#include <unordered_map>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "internal.h"

namespace
{
// next is the guid the constructor hands out next; it starts at 1 and only grows, so constructed
// nodes never share a guid.
struct Registry
{
  std::mutex mutex;
  std::unordered_map<Int, BaseList2D*> nodes;
  Int next = 1;
};

Registry& GetRegistry()
{
  static Registry r;
  return r;
}

// Guards every node's _record; it is kept apart from the registry mutex, so logging never waits on
// guid lookups.
std::mutex& LogMutex()
{
  static std::mutex m;
  return m;
}

// Used only to word CheckInsert's diagnostic; a kind value outside the switch reads "a list".
const char* ListKindName(host::LISTKIND kind)
{
  switch (kind)
  {
    case host::LISTKIND::OBJECTS: return "the top-level objects";
    case host::LISTKIND::CHILDREN: return "a child list";
    case host::LISTKIND::TAGS: return "a tag list";
    case host::LISTKIND::SHADERS: return "a shader list";
    case host::LISTKIND::MATERIALS: return "the materials";
    case host::LISTKIND::HOOKS: return "the scene hooks";
  }
  return "a list";
}
} // namespace

namespace host
{
namespace
{
// Counts each flag raised by SetDirty on any node; relaxed order is enough because it is only a
// running total.
std::atomic<Int> g_dirtyRaises{0};
} // namespace

// An unknown guid gives null; the lock covers only the lookup itself.
BaseList2D* FindNodeByGuid(Int guid)
{
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.nodes.find(guid);
  return it == r.nodes.end() ? nullptr : it->second;
}

Int GetLiveNodeCount()
{
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  return static_cast<Int>(r.nodes.size());
}

// Link after head.last with no successor makes the node the new last, and also the first when the
// list was empty.
Bool AppendToList(ListHead& head, GeListNode* node)
{
  if (!node || !node->CheckInsert(nullptr, &head, "append"))
    return false;
  node->Link(head, head.last, nullptr);
  return true;
}

Bool InsertIntoList(ListHead& head, GeListNode* node, GeListNode* pred)
{
  if (!node)
    return false;
  // pred must already sit in this very head; a null pred means insertion at the front.
  if (pred && pred->_head != &head)
  {
    DiagnosticOutput("Scene: refused to insert a node after one that is not in the same list.");
    return false;
  }
  if (!node->CheckInsert(pred, &head, "insert"))
    return false;
  // Example: with A and B in the list and pred A, the node is linked between A and B; with pred
  // null it goes before head.first.
  node->Link(head, pred, pred ? pred->_next : head.first);
  return true;
}

std::vector<Int32> GetMessageLog(const GeListNode* node)
{
  std::lock_guard lock(LogMutex());
  // Returns a copy, so the caller reads it after the lock is released.
  return node ? node->_record.messages : std::vector<Int32>();
}

std::vector<std::pair<NBIT, NBITCONTROL>> GetNBitLog(const GeListNode* node)
{
  std::lock_guard lock(LogMutex());
  return node ? node->_record.nbitChanges : std::vector<std::pair<NBIT, NBITCONTROL>>();
}

void ClearNodeLogs(GeListNode* node)
{
  if (!node)
    return;
  std::lock_guard lock(LogMutex());
  node->_record = NodeRecord();
}

namespace detail
{
// For CHILDREN the owner must have the same kind as the node, so a shader under a shader is
// accepted and a tag under an object is refused.
Bool KindFits(const ListHead& head, NODEKIND kind)
{
  switch (head.kind)
  {
    case LISTKIND::OBJECTS: return kind == NODEKIND::OBJECT;
    case LISTKIND::CHILDREN:
      // Objects nest under objects and shaders under shaders; nothing else has children.
      return head.owner && head.owner->GetKind() == kind && (kind == NODEKIND::OBJECT || kind == NODEKIND::SHADER);
    case LISTKIND::TAGS: return kind == NODEKIND::TAG;
    case LISTKIND::SHADERS: return kind == NODEKIND::SHADER;
    case LISTKIND::MATERIALS: return kind == NODEKIND::MATERIAL;
    case LISTKIND::HOOKS: return kind == NODEKIND::SCENEHOOK;
  }
  // Reached only for a list kind outside the switch.
  return false;
}

Int GetDirtyRaiseCount()
{
  return g_dirtyRaises.load(std::memory_order_relaxed);
}

// The old entry is erased only if it still points at this node, so a guid another node holds is
// left alone; any node already registered under guid is replaced.
void ReassignGuid(BaseList2D* node, Int guid)
{
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.nodes.find(node->GetGUID());
  if (it != r.nodes.end() && it->second == node)
    r.nodes.erase(it);
  HostNodeAccess::SetGuid(node, guid);
  r.nodes[guid] = node;
}

// Order is node, then its tags (objects only), then its shaders, then its children, each
// recursively; recursion depth follows nesting depth.
void CollectSubtree(BaseList2D* node, std::vector<BaseList2D*>& out)
{
  if (!node)
    return;
  out.push_back(node);
  if (node->GetKind() == NODEKIND::OBJECT)
    for (GeListNode* t = HostNodeAccess::Tags(static_cast<BaseObject*>(node)).first; t; t = t->GetNext())
      CollectSubtree(static_cast<BaseList2D*>(t), out);
  for (GeListNode* s = HostNodeAccess::Shaders(node).first; s; s = s->GetNext())
    CollectSubtree(static_cast<BaseList2D*>(s), out);
  for (GeListNode* c = node->GetDown(); c; c = c->GetNext())
    CollectSubtree(static_cast<BaseList2D*>(c), out);
}

// Only the object and material trees; scene hooks and the trash are not collected.
void CollectDocumentNodes(BaseDocument* doc, std::vector<BaseList2D*>& out)
{
  if (!doc)
    return;
  for (GeListNode* n = HostNodeAccess::Objects(doc).first; n; n = n->GetNext())
    CollectSubtree(static_cast<BaseList2D*>(n), out);
  for (GeListNode* n = HostNodeAccess::Materials(doc).first; n; n = n->GetNext())
    CollectSubtree(static_cast<BaseList2D*>(n), out);
}

// Walks every level of id but the last through existing sub-containers and creates none; for id
// (a, b, c) it enters a, then b, then stores under c. For depth 1 the loop is skipped and the
// value goes straight into the node's container.
Bool StoreParameter(BaseList2D* node, const DescID& id, const GeData& t_data)
{
  if (!node || id.IsEmpty())
    return false;
  BaseContainer* bc = node->GetDataInstance();
  for (Int32 i = 0; i + 1 < id.GetDepth(); ++i)
  {
    bc = bc->GetContainerInstance(id[i].id);
    if (!bc)
      return false;
  }
  bc->SetData(id[id.GetDepth() - 1].id, t_data);
  return true;
}
} // namespace detail

// The caller's pointer is cleared before teardown starts. Children, tags, cache and shaders are
// freed before the node leaves its list, the registry and memory.
void FreeNode(BaseList2D*& node)
{
  if (!node)
    return;
  BaseList2D* n = node;
  node = nullptr;

  // The plug-in's Free runs first, while the node is still in its document and its subtree intact.
  if (NodeData* data = n->GetNodeData())
    data->Free(n);

  // Each pass frees the current first child; the Remove at the end of that FreeNode unlinks it, so
  // GetDown then yields the next one.
  while (GeListNode* c = n->GetDown())
  {
    BaseList2D* child = static_cast<BaseList2D*>(c);
    FreeNode(child);
  }
  if (n->GetKind() == NODEKIND::OBJECT)
  {
    BaseObject* op = static_cast<BaseObject*>(n);
    while (GeListNode* t = HostNodeAccess::Tags(op).first)
    {
      BaseList2D* tag = static_cast<BaseList2D*>(t);
      FreeNode(tag);
    }
    // The cache is detached from the object before it is freed; a null cache returns from FreeNode
    // at once.
    BaseObject*& cache = HostNodeAccess::Cache(op);
    BaseList2D* c = cache;
    cache = nullptr;
    FreeNode(c);
  }
  while (GeListNode* s = HostNodeAccess::Shaders(n).first)
  {
    BaseList2D* sh = static_cast<BaseList2D*>(s);
    FreeNode(sh);
  }
  // A document also empties its object, material and hook lists; the trash is swapped into a local
  // vector so the document's own vector is already empty while those nodes are freed; undo state
  // goes last.
  if (n->GetKind() == NODEKIND::DOCUMENT)
  {
    BaseDocument* doc = static_cast<BaseDocument*>(n);
    for (host::ListHead* head :
         {&HostNodeAccess::Objects(doc), &HostNodeAccess::Materials(doc), &HostNodeAccess::Hooks(doc)})
    {
      while (GeListNode* m = head->first)
      {
        BaseList2D* member = static_cast<BaseList2D*>(m);
        FreeNode(member);
      }
    }
    std::vector<BaseList2D*> trash;
    trash.swap(HostNodeAccess::Trash(doc));
    for (BaseList2D* t : trash)
      FreeNode(t);
    detail::FreeUndoState(doc);
  }

  // The entry is erased only if it still points at n, because ReassignGuid may have given that
  // guid to another node.
  n->Remove();
  {
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.nodes.find(n->GetGUID());
    if (it != r.nodes.end() && it->second == n)
      r.nodes.erase(it);
  }
  NodeData*& data = HostNodeAccess::DataRef(n);
  DeleteObj(data);
  DeleteObj(n);
}
} // namespace host

// ---------------------------------------------------------------------------------------------------
// GeListNode

GeListNode::GeListNode(Int32 type, NODEKIND kind) : _type(type), _kind(kind) {}

// Remove runs first; with _head then null, the later Remove calls in the destructor chain do
// nothing.
GeListNode::~GeListNode()
{
  // A node destroyed outside FreeNode must not leave dangling list links behind.
  Remove();
  // Children are detached, not destroyed; next is read before the child's links are cleared.
  for (GeListNode* c = _children.first; c;)
  {
    GeListNode* next = c->_next;
    c->_head = nullptr;
    c->_next = c->_prev = nullptr;
    c = next;
  }
}

// Only a node in a CHILDREN list has a parent; a tag or a shader in a node's shader list returns
// null although its list has an owner.
GeListNode* GeListNode::GetUp() const
{
  return _head && _head->kind == host::LISTKIND::CHILDREN ? _head->owner : nullptr;
}

// Starts at the node itself, so a document returns itself, and climbs through list owners of any
// kind (tag, object, document); null when the chain ends at a list without an owner.
BaseDocument* GeListNode::GetDocument() const
{
  for (const GeListNode* n = this; n; n = n->_head ? n->_head->owner : nullptr)
    if (n->_kind == NODEKIND::DOCUMENT)
      return static_cast<BaseDocument*>(const_cast<GeListNode*>(n));
  return nullptr;
}

// Checks run in order and the first failure is reported; target is null when the anchor is in no
// list.
Bool GeListNode::CheckInsert(GeListNode* anchor, const host::ListHead* target, const char* what) const
{
  const char* problem = nullptr;
  if (_head)
    problem = "the node is already in a list";
  else if (!target)
    problem = "the target is in no list";
  else if (anchor == this)
    problem = "a node cannot be inserted next to itself";
  else if (!host::detail::KindFits(*target, _kind))
    problem = "that list does not take nodes of this kind";
  else
  {
    // Cycle check: for A inserted under its grandchild C, the walk goes C, then C's owner B, then
    // B's owner A, which is this, so the insert is refused.
    for (const GeListNode* n = target->owner; n; n = n->_head ? n->_head->owner : nullptr)
      if (n == this)
      {
        problem = "the target lies below the node itself";
        break;
      }
  }
  if (!problem)
    return true;
  DiagnosticOutput(String("Scene: refused to ") + what + " a node of type " + String::IntToString(_type) +
                   (target ? String(" into ") + ListKindName(target->kind) : String()) + ": " + problem + ".");
  return false;
}

// Assumes prev and next are neighbours in head (null prev means next is head.first, null next
// means prev is head.last); the callers pass such pairs and Link does not check them.
void GeListNode::Link(host::ListHead& head, GeListNode* prev, GeListNode* next)
{
  _head = &head;
  _prev = prev;
  _next = next;
  if (prev)
    prev->_next = this;
  else
    head.first = this;
  if (next)
    next->_prev = this;
  else
    head.last = this;
}

// The node joins bl's list; a bl that is in no list is refused by CheckInsert.
Bool GeListNode::InsertBefore(GeListNode* bl)
{
  if (!bl || !CheckInsert(bl, bl->_head, "insert before another"))
    return false;
  Link(*bl->_head, bl->_prev, bl);
  return true;
}

Bool GeListNode::InsertAfter(GeListNode* bl)
{
  if (!bl || !CheckInsert(bl, bl->_head, "insert after another"))
    return false;
  Link(*bl->_head, bl, bl->_next);
  return true;
}

// Passing parent as the anchor makes inserting a node under itself fail; this variant puts it
// first among the children, InsertUnderLast puts it last.
Bool GeListNode::InsertUnder(GeListNode* parent)
{
  if (!parent || !CheckInsert(parent, &parent->_children, "insert under another"))
    return false;
  Link(parent->_children, nullptr, parent->_children.first);
  return true;
}

Bool GeListNode::InsertUnderLast(GeListNode* parent)
{
  if (!parent || !CheckInsert(parent, &parent->_children, "insert under another"))
    return false;
  Link(parent->_children, parent->_children.last, nullptr);
  return true;
}

// Does nothing when the node is in no list; otherwise the neighbours, or the head's ends, are
// joined around it.
void GeListNode::Remove()
{
  if (!_head)
    return;
  if (_prev)
    _prev->_next = _next;
  else
    _head->first = _next;
  if (_next)
    _next->_prev = _prev;
  else
    _head->last = _prev;
  _head = nullptr;
  _prev = _next = nullptr;
}

// Logged before dispatch, even without NodeData; with no NodeData the message counts as handled.
Bool GeListNode::Message(Int32 type, void* data)
{
  {
    std::lock_guard lock(LogMutex());
    _record.messages.push_back(type);
  }
  return _data ? _data->Message(this, type, data) : true;
}

Bool GeListNode::IsInstanceOf(Int32 type) const
{
  // Attached NodeData decides alone; without it the built-in type table answers.
  return _data ? _data->IsInstanceOf(this, type) : IsBuiltinInstanceOf(type);
}

// Matches the node's own type, any base of its built-in type, and treats every shader as Xbase and
// every material as Mmaterial.
Bool GeListNode::IsBuiltinInstanceOf(Int32 type) const
{
  if (type == _type)
    return true;
  if (const host::BuiltinType* bt = host::FindBuiltinType(_type))
    for (Int32 base : bt->bases)
      if (base == type)
        return true;
  if (_kind == NODEKIND::SHADER && type == Xbase)
    return true;
  if (_kind == NODEKIND::MATERIAL && type == Mmaterial)
    return true;
  return false;
}

// The change is logged even for an index that is out of range. Returns true only if a bit changed:
// SET on a set bit gives false, TOGGLE on a valid index always gives true.
Bool GeListNode::ChangeNBit(NBIT bit, NBITCONTROL control)
{
  {
    std::lock_guard lock(LogMutex());
    _record.nbitChanges.emplace_back(bit, control);
  }
  const Int32 index = static_cast<Int32>(bit);
  // 64 is the width of _nbits; shifting a UInt64 by 64 or more would be undefined.
  if (index < 0 || index >= 64)
    return false;
  const UInt64 mask = UInt64(1) << index;
  const UInt64 before = _nbits;
  switch (control)
  {
    case NBITCONTROL::SET: _nbits |= mask; break;
    case NBITCONTROL::CLEAR: _nbits &= ~mask; break;
    case NBITCONTROL::TOGGLE: _nbits ^= mask; break;
    default: break;   // recorded as given; other control values change nothing
  }
  return before != _nbits;
}

Bool GeListNode::GetNBit(NBIT bit) const
{
  const Int32 index = static_cast<Int32>(bit);
  return index >= 0 && index < 64 && (_nbits & (UInt64(1) << index)) != 0;
}

// ---------------------------------------------------------------------------------------------------
// BaseList2D

BaseList2D::BaseList2D(Int32 type, NODEKIND kind) : GeListNode(type, kind)
{
  // Guid allocation and registration happen under one lock, so two threads never take the same
  // guid.
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  _guid = r.next++;
  r.nodes[_guid] = this;
  _bc.Bind(this);
}

// The entry is checked against this because FreeNode or ReassignGuid may already have removed or
// moved it.
BaseList2D::~BaseList2D()
{
  Registry& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.nodes.find(_guid);
  if (it != r.nodes.end() && it->second == this)
    r.nodes.erase(it);
}

// Setting an equal name leaves the dirty count unchanged.
void BaseList2D::SetName(const String& name)
{
  if (name == _name)
    return;
  _name = name;
  SetDirty(DIRTYFLAGS::DATA);
}

// merge keeps entries src lacks; otherwise the container is replaced whole. No dirty count is
// raised.
void BaseList2D::SetData(const BaseContainer& src, Bool merge)
{
  if (merge)
    _bc.MergeContainer(src);
  else
    _bc = src;
}

// The plug-in sees the call first; a refusal clears t_data. PARAM_GET means it supplied the value,
// so the container is not read. Otherwise a missing sub-container or entry clears t_data and
// fails.
Bool BaseList2D::GetParameter(const DescID& id, GeData& t_data, DESCFLAGS_GET flags)
{
  if (_data && !_data->GetParameter(this, id, t_data, flags))
  {
    t_data.Free();
    return false;
  }
  if (HasFlag(flags, DESCFLAGS_GET::PARAM_GET))
    return true;
  const BaseContainer* bc = &_bc;
  const GeData* value = nullptr;
  if (!id.IsEmpty())
  {
    for (Int32 i = 0; bc && i + 1 < id.GetDepth(); ++i)
      bc = bc->GetContainerInstance(id[i].id);
    if (bc)
      value = bc->GetDataPointer(id[id.GetDepth() - 1].id);
  }
  if (!value)
  {
    t_data.Free();
    return false;
  }
  t_data = *value;
  return true;
}

Bool BaseList2D::SetParameter(const DescID& id, const GeData& t_data, DESCFLAGS_SET flags)
{
  // The DATA count is taken before the plug-in and the store run, so the node is marked once: e.g.
  // before 3, nothing raised it, so it becomes 4; if either already raised it, no second raise.
  const Int before = GetDirty(DIRTYFLAGS::DATA);
  if (_data)
  {
    if (!_data->SetParameter(this, id, t_data, flags))
      return false;
  }
  // PARAM_SET means the plug-in kept the value itself, so nothing goes into the container.
  if (!HasFlag(flags, DESCFLAGS_SET::PARAM_SET) && !host::detail::StoreParameter(this, id, t_data))
    return false;
  // A slot that stored the value elsewhere still changed the node.
  if (GetDirty(DIRTYFLAGS::DATA) == before)
    SetDirty(DIRTYFLAGS::DATA);
  return true;
}

Bool BaseList2D::GetDEnabling(const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                              const BaseContainer* itemdesc)
{
  return _data ? _data->GetDEnabling(this, id, t_data, flags, itemdesc) : true;
}

Bool BaseList2D::GetDescription(Description* description, DESCFLAGS_DESC& flags)
{
  return _data ? _data->GetDDescription(this, description, flags) : true;
}

// Sums the selected counters: MATRIX|DATA with counts 2 and 5 gives 7.
Int BaseList2D::GetDirty(DIRTYFLAGS flags) const
{
  Int sum = 0;
  if (HasFlag(flags, DIRTYFLAGS::MATRIX))
    sum += _dirtyMatrix.load(std::memory_order_relaxed);
  if (HasFlag(flags, DIRTYFLAGS::DATA))
    sum += _dirtyData.load(std::memory_order_relaxed);
  if (HasFlag(flags, DIRTYFLAGS::CACHE))
    sum += _dirtyCache.load(std::memory_order_relaxed);
  return sum;
}

// Each selected flag bumps its own counter and adds one to the global total, so MATRIX|CACHE adds
// 2 there.
void BaseList2D::SetDirty(DIRTYFLAGS flags)
{
  Int raised = 0;
  if (HasFlag(flags, DIRTYFLAGS::MATRIX))
  {
    _dirtyMatrix.fetch_add(1, std::memory_order_relaxed);
    ++raised;
  }
  if (HasFlag(flags, DIRTYFLAGS::DATA))
  {
    _dirtyData.fetch_add(1, std::memory_order_relaxed);
    ++raised;
  }
  if (HasFlag(flags, DIRTYFLAGS::CACHE))
  {
    _dirtyCache.fetch_add(1, std::memory_order_relaxed);
    ++raised;
  }
  if (raised != 0)
    host::g_dirtyRaises.fetch_add(raised, std::memory_order_relaxed);
}

BaseShader* BaseList2D::GetFirstShader() const
{
  return static_cast<BaseShader*>(_shaders.first);
}

// A null pred puts the shader first in the node's shader list.
Bool BaseList2D::InsertShader(BaseShader* shader, BaseShader* pred)
{
  return host::InsertIntoList(_shaders, shader, pred);
}

// Base nodes have no members of their own to copy, and any two count as equal.
Bool BaseList2D::CopyMembersTo(BaseList2D*) const
{
  return true;
}

Bool BaseList2D::HasSameMembers(const BaseList2D*) const
{
  return true;
}
