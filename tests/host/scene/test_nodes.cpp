/*
 * Tests the host's scene node layer through its public calls: plug-in registration, node
 * allocation and freeing, trees, matrices, dirty counters, parameters, messages, links, clones,
 * point record arrays with their recycling pool, and the cache build driver. The Recorder object
 * plug-in logs each slot the host calls into one shared event list and reads static switches that
 * tests set to steer Init, BuildCache and the size of the cache it builds. The SceneTest fixture
 * resets host state, logs, events and those switches before each test and snapshots the live node
 * count. After each test it checks that the count is back to that snapshot, so every test must
 * free what it allocates, directly or through ObjPtr and DocPtr owners.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/core/alloc.h"
#include "host/core/log.h"
#include "host/scene/hierarchy.h"
#include "host/scene/messages.h"
#include "host/scene/plugins.h"
#include "host/scene/nodetypes.h"
#include "host/scene/scenefile.h"
#include "support/scene_fixture.h"

namespace
{
// ID_OPERATOR_BASE is never registered; only Recorder::IsInstanceOf answers true for it, so it
// isolates the plug-in's instance override from the host's own type chain.
constexpr Int32 ID_RECORDER = 1054563;
constexpr Int32 ID_OPERATOR_BASE = 1054564;
constexpr Int32 ID_SHADERPLUGIN = 1054655;

// A function-local static, so every Recorder instance and every test writes to the same list in
// call order; SetUp clears it so each test sees only its own events.
std::vector<String>& Events()
{
  static std::vector<String> events;
  return events;
}

// An object plug-in that records every slot the host calls.
class Recorder : public ObjectData
{
public:
  // When true, Init reports failure; SetUp resets it, so one test's failure switch cannot leak
  // into the next.
  static inline Bool failInit = false;
  // Set by Free and not reset in SetUp, so it is only read right after a Free in the same test.
  static inline Bool freeSawDocument = false;
  // The last source and destination nodes CopyTo was given; not reset in SetUp, so they are read
  // only after a clone in the same test.
  static inline const GeListNode* copySource = nullptr;
  static inline const GeListNode* copyDest = nullptr;
  // Counts BuildCache calls; reset in SetUp, and the document driver test compares it before and
  // after one pass.
  static inline Int32 builds = 0;
  // When true and the node already has a cache, BuildCache hands that same cache back, which the
  // driver must keep instead of freeing.
  static inline Bool keepCache = false;
  // Reset to 3 in SetUp; the recycling tests raise it just above the pool's minimum so the cache's
  // point array is large enough to be pooled.
  static inline Int32 cachePoints = 3;   // points of the polygon object a build makes

  Int32 member = 0;   // a plug-in member that only CopyTo carries over

  // Allocator passed to RegisterObjectPlugin; the host calls it once for each node of this type,
  // and registration with a null allocator is refused.
  static NodeData* Alloc() { return NewObj<Recorder>(); }
  // Logging here lets tests check that the destructor runs after Free, also when Init has failed.
  ~Recorder() override { Events().push_back("destructor"); }

  // Writes 1.0 to entry 1001, which the parameter test reads back, and returns false when failInit
  // is set; the host then still calls Free and the destructor, giving Init, Free, destructor.
  Bool Init(GeListNode* node) override
  {
    Events().push_back("Init");
    static_cast<BaseList2D*>(node)->GetDataInstance()->SetFloat(1001, 1.0);
    return !failInit;
  }
  // Records whether the node still had a document at this point, which shows the host calls Free
  // before unlinking the node.
  void Free(GeListNode* node) override
  {
    Events().push_back("Free");
    freeSawDocument = node->GetDocument() != nullptr;
  }
  // The host passes a Recorder for the copy as dest, so the cast holds; only member is carried,
  // the container and tree are copied by the host.
  Bool CopyTo(NodeData* dest, const GeListNode* snode, GeListNode* dnode, COPYFLAGS, AliasTrans*) const override
  {
    static_cast<Recorder*>(dest)->member = member;
    copySource = snode;
    copyDest = dnode;
    return true;
  }
  // Refuses only type 99, so the message test can tell this plug-in's answer from the built-in
  // default, which accepts 99.
  Bool Message(GeListNode*, Int32 type, void*) override { return type != 99; }
  // Adds ID_OPERATOR_BASE on top of the base answer; a null node gives false for every type.
  Bool IsInstanceOf(const GeListNode* node, Int32 type) const override
  {
    return node && (type == ID_OPERATOR_BASE || NodeData::IsInstanceOf(node, type));
  }
  // For 500 it fills the value and sets PARAM_GET so the host takes it as is; for 666 it returns
  // false and the whole get fails; every other id returns true without the flag, leaving the
  // lookup to the container, so 777 still fails there with a nil value.
  Bool GetParameter(GeListNode*, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) override
  {
    if (id.GetFirstId() == 500)   // a computed parameter the container does not hold
    {
      t_data = GeData(Int32(42));
      flags |= DESCFLAGS_GET::PARAM_GET;
    }
    return id.GetFirstId() != 666;
  }
  // The status text is a write into op's own container during the build; the driver test checks
  // that such a write does not make the cache dirty. With keepCache and a cache present it returns
  // that cache; otherwise a new polygon object of cachePoints points and one polygon.
  BaseObject* BuildCache(BaseObject* op, HierarchyContext*) override
  {
    ++builds;
    op->GetDataInstance()->SetString(1092, "built " + String::IntToString(builds));   // a status text
    if (keepCache && op->GetCache())
      return op->GetCache();
    return PolygonObject::Alloc(cachePoints, 1);
  }
};

class SceneTest : public ::testing::Test
{
protected:
  // Host state is reset before the live node count is taken, so nothing left over from an earlier
  // test enters the snapshot.
  void SetUp() override
  {
    host::ResetSceneState();
    host::ResetLogs();
    Events().clear();
    Recorder::failInit = false;
    Recorder::builds = 0;
    Recorder::keepCache = false;
    Recorder::cachePoints = 3;
    _live = host::GetLiveNodeCount();
  }
  // Resets host state and then compares the live node count with the SetUp snapshot; a test that
  // leaves a node alive fails here with this message.
  void TearDown() override
  {
    host::ResetSceneState();
    EXPECT_EQ(host::GetLiveNodeCount(), _live) << "nodes were left alive";
  }
  // Registers with description "orecorder" and disk level 1, which the registration test reads
  // back; the OBJECT_GENERATOR default makes these nodes generators for the build drivers.
  static void RegisterRecorder(Int32 info = OBJECT_GENERATOR)
  {
    ASSERT_TRUE(RegisterObjectPlugin(ID_RECORDER, "Recorder", info, Recorder::Alloc, "orecorder", nullptr, 1));
  }

  Int _live = 0;
};

// Lets a unique_ptr free a document through BaseDocument::Free when a test ends.
struct DocDeleter
{
  void operator()(BaseDocument* d) const { BaseDocument::Free(d); }
};
using DocPtr = std::unique_ptr<BaseDocument, DocDeleter>;

// Returns a named null object that the caller owns until it is inserted or wrapped; the result is
// not checked for null.
BaseObject* Null(const char* name)
{
  BaseObject* op = BaseObject::Alloc(Onull);
  op->SetName(name);
  return op;
}


// Compares offset and the three axes by distance under 1e-12, tolerating rounding from matrix
// products and inverses where an exact comparison could fail.
Bool Near(const Matrix& a, const Matrix& b)
{
  auto nv = [](const Vector& x, const Vector& y) { return (x - y).GetLength() < 1e-12; };
  return nv(a.off, b.off) && nv(a.v1, b.v1) && nv(a.v2, b.v2) && nv(a.v3, b.v3);
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Plug-in table and node lifecycle

TEST_F(SceneTest, PluginTableRefusesDuplicatesAndBadEntries)
{
  RegisterRecorder();
  EXPECT_FALSE(RegisterObjectPlugin(ID_RECORDER, "Again", 0, Recorder::Alloc, "o", nullptr, 0));
  EXPECT_FALSE(RegisterShaderPlugin(ID_RECORDER, "Same id, other kind", 0, Recorder::Alloc, "x", 0));
  EXPECT_FALSE(RegisterObjectPlugin(1054570, "No allocator", 0, nullptr, "o", nullptr, 0));
  EXPECT_FALSE(RegisterObjectPlugin(Onull, "A built-in id", 0, Recorder::Alloc, "o", nullptr, 0));
  // Counts from this call: the first registration after it (1054571) succeeds and the second
  // (1054572) is refused, and the retry of the same id then succeeds, so a refused attempt leaves
  // no entry behind.
  host::FailNthRegistration(2);
  EXPECT_TRUE(RegisterObjectPlugin(1054571, "First", 0, Recorder::Alloc, "o", nullptr, 0));
  EXPECT_FALSE(RegisterObjectPlugin(1054572, "Second fails", 0, Recorder::Alloc, "o", nullptr, 0));
  EXPECT_TRUE(RegisterObjectPlugin(1054572, "Third", 0, Recorder::Alloc, "o", nullptr, 0));

  const auto log = host::GetRegistrationLog();
  // The log keeps refused calls too: one entry per registration call, eight calls in order,
  // including the four refusals before FailNthRegistration.
  ASSERT_EQ(log.size(), 8u);
  const Bool results[] = {true, false, false, false, false, true, false, true};
  for (std::size_t i = 0; i < log.size(); ++i)
    EXPECT_EQ(log[i].result, results[i]) << i;
  EXPECT_EQ(log[0].description, "orecorder");
  EXPECT_EQ(log[0].diskLevel, 1);
  EXPECT_EQ(log[0].info, OBJECT_GENERATOR);
  // Only three of the eight calls succeeded: ID_RECORDER, 1054571 and 1054572.
  EXPECT_EQ(host::GetPlugins().size(), 3u);
  EXPECT_EQ(host::FindPlugin(ID_RECORDER)->name, "Recorder");

  // Clearing the plug-in table also clears the registration log.
  host::ResetPlugins();
  EXPECT_EQ(host::FindPlugin(ID_RECORDER), nullptr);
  EXPECT_TRUE(host::GetRegistrationLog().empty());
}

TEST_F(SceneTest, AllocationRunsInitAndFreeRunsFreeThenTheDestructor)
{
  RegisterRecorder();
  BaseObject* op = BaseObject::Alloc(ID_RECORDER);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(Events(), (std::vector<String>{"Init"}));
  EXPECT_EQ(op->GetDataInstance()->GetFloat(1001), 1.0);
  EXPECT_NE(op->GetNodeData<Recorder>(), nullptr);
  // The plug-in data knows its owning node.
  EXPECT_EQ(op->GetNodeData()->Get(), op);
  EXPECT_EQ(op->GetInfo(), OBJECT_GENERATOR);

  // The node is put in a document first so Free can be seen to run while it is still there.
  DocPtr doc(BaseDocument::Alloc());
  doc->InsertObject(op, nullptr);
  Events().clear();
  BaseObject::Free(op);
  // Free takes the pointer by reference and sets it to null.
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(Events(), (std::vector<String>{"Free", "destructor"}));
  // Free runs while the node is still in its document, so the links it resolves still work.
  EXPECT_TRUE(Recorder::freeSawDocument);
  // Freeing also unlinks the node from its document, leaving the document empty.
  EXPECT_EQ(doc->GetFirstObject(), nullptr);

  EXPECT_EQ(BaseObject::Alloc(1999999), nullptr);    // unknown id
  EXPECT_EQ(AllocPluginNode(1999999), nullptr);
  EXPECT_EQ(BaseTag::Alloc(ID_RECORDER), nullptr);   // an object plug-in is no tag
}

TEST_F(SceneTest, ANewObjectIsNamedAfterItsTypeAndAReadOneAsItsFileSays)
{
  // The menu name carries a sort prefix that the node's default name must drop.
  ASSERT_TRUE(RegisterObjectPlugin(ID_RECORDER, "#$21Recorder", 0, Recorder::Alloc, "orecorder", nullptr, 1));
  BaseObject* made = BaseObject::Alloc(ID_RECORDER);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), "Recorder");   // the menu's name, without its sort prefix
  BaseObject::Free(made);
  BaseObject* null = BaseObject::Alloc(Onull);
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->GetName(), host::FindBuiltinType(Onull)->name);
  BaseObject::Free(null);

  // A scene's node keeps the name the file gives it, and no name when the file gives none.
  Result<BaseDocument*> read = host::LoadDocumentFromText(
    R"({"format": "ogx-scene", "version": 1, "objects": [{"type": 1054563, "name": "Mine", "level": 1},
                                                        {"type": 1054563, "level": 1}, {"type": 5140}]})",
    "scene.json");
  ASSERT_TRUE(read.IsOk()) << read.GetError().GetText();
  DocPtr doc(read.GetValue());
  EXPECT_EQ(doc->GetFirstObject()->GetName(), "Mine");
  EXPECT_EQ(doc->GetFirstObject()->GetNext()->GetName(), "");
  // The third entry has another type and no name, and it too stays empty, unlike Alloc, which
  // names a new node after its type.
  EXPECT_EQ(doc->GetFirstObject()->GetNext()->GetNext()->GetName(), "");
}

TEST_F(SceneTest, FailedInitGivesNullAndStillFrees)
{
  RegisterRecorder();
  Recorder::failInit = true;
  // Init failing makes Alloc return null, but the half-made node is still freed: Free and the
  // destructor both run.
  EXPECT_EQ(BaseObject::Alloc(ID_RECORDER), nullptr);
  EXPECT_EQ(Events(), (std::vector<String>{"Init", "Free", "destructor"}));
}

TEST_F(SceneTest, FailedAllocationGivesNull)
{
  RegisterRecorder();
  {
    host::ScopedAllocationFailure fail(1);   // the node itself
    EXPECT_EQ(BaseObject::Alloc(ID_RECORDER), nullptr);
  }
  {
    host::ScopedAllocationFailure fail(2);   // the plug-in data
    EXPECT_EQ(BaseObject::Alloc(ID_RECORDER), nullptr);
  }
  // Neither failure reached Init, and in the second case no Recorder was built, so nothing logged
  // a destructor either.
  EXPECT_TRUE(Events().empty());
}

TEST_F(SceneTest, InstanceTests)
{
  RegisterRecorder();
  // A shader plug-in whose allocator returns plain ShaderData, to check that plug-in shaders still
  // count as the base shader type.
  ASSERT_TRUE(RegisterShaderPlugin(ID_SHADERPLUGIN, "Shader", 0, [] { return static_cast<NodeData*>(NewObj<ShaderData>()); },
                                   "xshader", 0));
  ObjPtr rec(BaseObject::Alloc(ID_RECORDER));
  ObjPtr poly(PolygonObject::Alloc(0, 0));
  ObjPtr null(BaseObject::Alloc(Onull));
  BaseMaterial* mat = BaseMaterial::Alloc();
  BaseShader* plain = BaseShader::Alloc(5833);
  BaseShader* plug = BaseShader::Alloc(ID_SHADERPLUGIN);

  struct Case
  {
    const GeListNode* node;
    Int32 type;
    Bool expected;
  };
  // Each row is a node, a type asked and the answer expected: the plug-in override, the built-in
  // chain (a polygon object is a point object but no spline), tag types, and shader types for a
  // built-in and a plug-in shader.
  const Case cases[] = {
    {rec.get(), ID_RECORDER, true},         {rec.get(), ID_OPERATOR_BASE, true},   // the plug-in's override
    {rec.get(), Onull, false},              {null.get(), ID_OPERATOR_BASE, false},
    {null.get(), Onull, true},              {poly.get(), Opolygon, true},
    {poly.get(), Opoint, true},             {poly.get(), Ospline, false},
    {poly->GetTag(Tpoint), Tvariable, true}, {poly->GetTag(Tpoint), Tpoint, true},
    {mat, Mmaterial, true},                 {plain, 5833, true},
    {plain, Xbase, true},                   {plug, Xbase, true},
    {plug, Mmaterial, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.node->IsInstanceOf(c.type), c.expected) << c.node->GetType() << " of " << c.type;

  // These three are raw pointers in no document, so they are freed by hand to bring the live count
  // back.
  BaseMaterial::Free(mat);
  BaseShader::Free(plain);
  BaseShader::Free(plug);
}

TEST_F(SceneTest, IdentityValuesAreUniqueAndNotReusedWhileAlive)
{
  ObjPtr a(Null("a"));
  ObjPtr b(Null("b"));
  EXPECT_NE(a->GetGUID(), b->GetGUID());
  EXPECT_EQ(host::FindNodeByGuid(a->GetGUID()), a.get());
  const Int guid = b->GetGUID();
  // Freeing b drops its GUID from the lookup at once.
  b.reset();
  EXPECT_EQ(host::FindNodeByGuid(guid), nullptr);
  ObjPtr c(Null("c"));
  // A node made after the free gets a different GUID, so a stale GUID cannot resolve to a newer
  // node.
  EXPECT_NE(c->GetGUID(), guid);
}

// ---------------------------------------------------------------------------------------------------
// Trees

TEST_F(SceneTest, InsertionKeepsARealDoublyLinkedTree)
{
  DocPtr doc(BaseDocument::Alloc());
  BaseObject* a = Null("a");
  BaseObject* b = Null("b");
  BaseObject* c = Null("c");
  BaseObject* d = Null("d");
  BaseObject* e = Null("e");
  BaseObject* f = Null("f");
  ASSERT_TRUE(doc->InsertObject(a, nullptr));        // a
  ASSERT_TRUE(doc->InsertObject(b, nullptr));        // b,a  (first at the top)
  ASSERT_TRUE(doc->InsertObject(c, nullptr, b));     // b,c,a
  ASSERT_TRUE(d->InsertUnder(c));                    // c(d)
  ASSERT_TRUE(e->InsertUnderLast(c));                // c(d,e)
  ASSERT_TRUE(f->InsertBefore(d));                   // c(f,d,e)
  // TreeText lists siblings with commas and children in parentheses, as the expected string shows.
  EXPECT_EQ(TreeText(doc->GetFirstObject()), "b,c(f,d,e),a");

  // Links both ways, the last child and the parent.
  EXPECT_EQ(c->GetDownLast(), e);
  EXPECT_EQ(e->GetPred(), d);
  EXPECT_EQ(d->GetPred(), f);
  EXPECT_EQ(f->GetPred(), nullptr);
  EXPECT_EQ(e->GetUp(), c);
  EXPECT_EQ(c->GetUp(), nullptr);
  EXPECT_EQ(a->GetPred(), c);
  EXPECT_EQ(e->GetDocument(), doc.get());

  // Refusals: a node already in a list, a node under itself, a tag as a child.
  EXPECT_FALSE(a->InsertUnder(b));
  // Removing c takes its whole subtree out of the document, so d's document is gone too.
  c->Remove();
  EXPECT_EQ(c->GetDocument(), nullptr);
  EXPECT_EQ(d->GetDocument(), nullptr);
  // c cannot go under its own child d; the refusal also writes a diagnostics line.
  EXPECT_FALSE(c->InsertUnder(d));
  EXPECT_FALSE(host::Diagnostics().GetLines().empty());
  BaseTag* tag = BaseTag::Alloc(Tphong);
  // A tag is refused as a child but attaches with InsertTag, after which its object and document
  // follow a.
  EXPECT_FALSE(tag->InsertUnder(a));
  EXPECT_TRUE(a->InsertTag(tag));
  EXPECT_EQ(tag->GetObject(), a);
  EXPECT_EQ(tag->GetDocument(), doc.get());

  // The removed subtree moves as a whole.
  ASSERT_TRUE(c->InsertUnderLast(a));
  EXPECT_EQ(TreeText(doc->GetFirstObject()), "b,a(c(f,d,e))");
  EXPECT_EQ(d->GetDocument(), doc.get());
}

TEST_F(SceneTest, GlobalMatricesFollowTheParentChain)
{
  const Matrix rot(Vector(1, 2, 3), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1));
  const Matrix scale(Vector(0, 0, 5), Vector(2, 0, 0), Vector(0, 2, 0), Vector(0, 0, 2));
  ObjPtr parent(Null("p"));
  BaseObject* child = Null("c");
  child->InsertUnder(parent.get());
  parent->SetMl(rot);
  child->SetMl(scale);
  // The parent has no parent, so its global matrix is rot and the child's global is rot times
  // scale.
  EXPECT_TRUE(Near(child->GetMg(), rot * scale));
  EXPECT_TRUE(Near(child->GetUpMg(), rot));
  // A point at the child's origin lands where the parent puts (0, 0, 5).
  EXPECT_EQ(child->GetMg() * Vector(0, 0, 0), Vector(1, 2, 8));

  const Matrix wanted(Vector(10, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1));
  // SetMg solves for the local matrix, ~rot * wanted, so the global matrix becomes wanted; Near
  // absorbs rounding from the inverse.
  child->SetMg(wanted);
  EXPECT_TRUE(Near(child->GetMg(), wanted));
  EXPECT_TRUE(Near(child->GetMl(), ~rot * wanted));
}

// ---------------------------------------------------------------------------------------------------
// Dirty counts, parameters, messages

TEST_F(SceneTest, DirtyCounts)
{
  RegisterRecorder();
  ObjPtr op(BaseObject::Alloc(ID_RECORDER));
  // The lambdas reread the counters on each call, so later checks see current values.
  auto data = [&] { return op->GetDirty(DIRTYFLAGS::DATA); };
  auto matrix = [&] { return op->GetDirty(DIRTYFLAGS::MATRIX); };

  Int d = data();
  Int m = matrix();
  // A parameter write raises DATA by exactly one and leaves MATRIX alone.
  EXPECT_TRUE(op->SetParameter(DescID(1003), GeData(2.5)));
  EXPECT_EQ(data(), d + 1);
  EXPECT_EQ(op->GetDataInstance()->GetFloat(1003), 2.5);
  EXPECT_EQ(matrix(), m);

  d = data();
  // Messages alone change no counter.
  op->Message(MSG_UPDATE);
  op->Message(1001078);
  EXPECT_EQ(data(), d);
  EXPECT_EQ(matrix(), m);

  // A changed local matrix raises MATRIX by one and leaves DATA.
  op->SetMl(Matrix(Vector(1, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  EXPECT_EQ(matrix(), m + 1);
  EXPECT_EQ(data(), d);
  op->SetMl(op->GetMl());   // no change, no count
  EXPECT_EQ(matrix(), m + 1);

  // Container writes count as data changes, also through a sub-container instance.
  op->GetDataInstance()->SetInt32(2000, 1);
  EXPECT_EQ(data(), d + 1);
  // Both steps count: SetContainer gives d + 2, and the write through the sub-container instance
  // gives d + 3.
  op->GetDataInstance()->SetContainer(2001, BaseContainer());
  op->GetDataInstance()->GetContainerInstance(2001)->SetInt32(1, 1);
  EXPECT_EQ(data(), d + 3);
  // A copy of the container is no longer the node's.
  BaseContainer copy = *op->GetDataInstance();
  copy.SetInt32(1, 1);
  copy.GetContainerInstance(2001)->SetInt32(1, 2);
  EXPECT_EQ(data(), d + 3);

  // A mask asks for the sum of its counters.
  op->SetDirty(DIRTYFLAGS::CACHE);
  const Int c = op->GetDirty(DIRTYFLAGS::CACHE);
  EXPECT_EQ(op->GetDirty(DIRTYFLAGS::MATRIX | DIRTYFLAGS::DATA), matrix() + data());
  // A raw value that is no single enumerator is still taken as a set of counters and summed, not
  // refused.
  EXPECT_EQ(op->GetDirty(static_cast<DIRTYFLAGS>(22)), matrix() + data() + c);
  EXPECT_EQ(op->GetDirty(static_cast<DIRTYFLAGS>(20)), data() + c);
}

TEST_F(SceneTest, ParametersGoThroughTheSlotsThenTheContainer)
{
  RegisterRecorder();
  ObjPtr op(BaseObject::Alloc(ID_RECORDER));
  GeData value;
  // Entry 1001 was written by Init when the node was made.
  EXPECT_TRUE(op->GetParameter(DescID(1001), value));
  EXPECT_EQ(value.GetFloat(), 1.0);
  EXPECT_TRUE(op->GetParameter(DescID(500), value));   // filled by the slot
  EXPECT_EQ(value.GetInt32(), 42);
  // value held 42 before this call, so a failed get also resets it to nil.
  EXPECT_FALSE(op->GetParameter(DescID(777), value));  // no such entry
  EXPECT_TRUE(value.IsNil());
  EXPECT_FALSE(op->GetParameter(DescID(666), value));  // the slot refuses

  // Deeper levels address sub-containers.
  BaseContainer sub;
  sub.SetVector(5, Vector(1, 2, 3));
  op->GetDataInstance()->SetContainer(3000, sub);
  // A two-level ID reads entry 5 inside the sub-container at 3000.
  EXPECT_TRUE(op->GetParameter(DescID(DescLevel(3000), DescLevel(5)), value));
  EXPECT_EQ(value.GetVector(), Vector(1, 2, 3));
  EXPECT_TRUE(op->SetParameter(DescID(DescLevel(3000), DescLevel(6)), GeData(Int32(9))));
  EXPECT_EQ(op->GetDataInstance()->GetContainerInstance(3000)->GetInt32(6), 9);
  // No sub-container exists at 3001, so the write fails.
  EXPECT_FALSE(op->SetParameter(DescID(DescLevel(3001), DescLevel(6)), GeData(Int32(9))));

  // A built-in node has the host defaults only.
  ObjPtr null(Null("n"));
  // With no plug-in, set and get go straight to the container.
  EXPECT_TRUE(null->SetParameter(DescID(10), GeData(String("x"))));
  EXPECT_TRUE(null->GetParameter(DescID(10), value));
  EXPECT_EQ(value.GetString(), "x");
  EXPECT_TRUE(null->GetDEnabling(DescID(10), value));
}

TEST_F(SceneTest, MessagesReachThePluginAndAreLogged)
{
  RegisterRecorder();
  ObjPtr op(BaseObject::Alloc(ID_RECORDER));
  ObjPtr null(Null("n"));
  // The log records every message whatever the answer, in order, per node.
  EXPECT_TRUE(op->Message(MSG_UPDATE));
  EXPECT_FALSE(op->Message(99));   // the plug-in's answer
  EXPECT_TRUE(null->Message(99));  // the built-in default
  EXPECT_EQ(host::GetMessageLog(op.get()), (std::vector<Int32>{MSG_UPDATE, 99}));
  EXPECT_EQ(host::GetMessageLog(null.get()), (std::vector<Int32>{99}));
  // Clearing one node's logs empties its message log.
  host::ClearNodeLogs(op.get());
  EXPECT_TRUE(host::GetMessageLog(op.get()).empty());
}

TEST_F(SceneTest, NodeBitsAndStateBits)
{
  ObjPtr op(Null("n"));
  // ChangeNBit returns true only when the bit actually changed.
  EXPECT_TRUE(op->ChangeNBit(NBIT::OM1_FOLD, NBITCONTROL::SET));
  EXPECT_TRUE(op->GetNBit(NBIT::OM1_FOLD));
  EXPECT_FALSE(op->ChangeNBit(NBIT::OM1_FOLD, NBITCONTROL::SET));   // already set: no change
  EXPECT_TRUE(op->ChangeNBit(NBIT::OM1_FOLD, NBITCONTROL::TOGGLE));
  EXPECT_FALSE(op->GetNBit(NBIT::OM1_FOLD));
  // An unknown control changes nothing and returns false but is still logged; every call is
  // logged, no-change ones included, giving four entries.
  EXPECT_FALSE(op->ChangeNBit(NBIT::OM1_FOLD, static_cast<NBITCONTROL>(7)));   // recorded, no meaning
  const auto log = host::GetNBitLog(op.get());
  ASSERT_EQ(log.size(), 4u);
  // Each log entry pairs the bit with the control that was asked for.
  EXPECT_EQ(log[3].second, static_cast<NBITCONTROL>(7));

  // The state bits set through SetBit and DelBit are tested apart from the node bits above.
  op->SetBit(BIT_ACTIVE);
  EXPECT_TRUE(op->GetBit(BIT_ACTIVE));
  op->DelBit(BIT_ACTIVE);
  EXPECT_FALSE(op->GetBit(BIT_ACTIVE));
}

TEST_F(SceneTest, ObjectStateAndVisibility)
{
  ObjPtr parent(Null("p"));
  BaseObject* child = Null("c");
  child->InsertUnder(parent.get());
  EXPECT_EQ(child->GetEditorMode(), MODE::ON);
  EXPECT_EQ(child->GetObjectState(OBJECTSTATE::EDITOR), 1);
  parent->SetEditorMode(MODE::OFF);
  // Editor and render visibility are separate: turning the parent off in the editor leaves the
  // child's render state at 1.
  EXPECT_EQ(child->GetObjectState(OBJECTSTATE::EDITOR), 0);   // hidden through the parent
  EXPECT_EQ(child->GetObjectState(OBJECTSTATE::RENDER), 1);
  const Int d = child->GetDirty(DIRTYFLAGS::DATA);
  // Disabling takes the child out of deforming and counts as one data change.
  child->SetEnabled(false);
  EXPECT_EQ(child->GetObjectState(OBJECTSTATE::DEFORM), 0);
  EXPECT_EQ(child->GetDirty(DIRTYFLAGS::DATA), d + 1);

  ObjPtr deformer(BaseObject::Alloc(Odeformer));
  // A deformer's info carries OBJECT_MODIFIER; a null object has no info bits.
  EXPECT_EQ(deformer->GetInfo() & OBJECT_MODIFIER, OBJECT_MODIFIER);
  EXPECT_EQ(parent->GetInfo(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Links

TEST_F(SceneTest, LinksResolveOnlyToLiveNodesInTheirDocument)
{
  RegisterRecorder();
  DocPtr doc(BaseDocument::Alloc());
  DocPtr other(BaseDocument::Alloc());
  BaseObject* target = BaseObject::Alloc(ID_RECORDER);
  doc->InsertObject(target, nullptr);
  BaseLink link;
  link.SetLink(target);

  EXPECT_EQ(link.GetLink(doc.get()), target);
  // A link resolves only in the document that holds its target.
  EXPECT_EQ(link.GetLink(other.get()), nullptr);
  // The type filter asks the node's IsInstanceOf, so the plug-in's extra type passes.
  EXPECT_EQ(link.GetLink(doc.get(), ID_OPERATOR_BASE), target);   // instance filter through the plug-in
  EXPECT_EQ(link.GetLink(doc.get(), Ospline), nullptr);

  // Moved into the other document, it resolves there only.
  target->Remove();
  EXPECT_EQ(link.GetLink(doc.get()), nullptr);
  // A node in no document resolves when asked with no document.
  EXPECT_EQ(link.GetLink(nullptr), target);   // a node in no document resolves with no document
  other->InsertObject(target, nullptr);
  EXPECT_EQ(link.GetLink(other.get()), target);

  // Stored in a container, the link follows the same rules.
  BaseContainer bc;
  bc.SetLink(1, target);
  EXPECT_EQ(bc.GetLink(1, other.get()), target);
  EXPECT_EQ(bc.GetLink(1, doc.get()), nullptr);

  // Freed, it resolves nowhere, even after another node is allocated.
  BaseObject::Free(target);
  ObjPtr fresh(Null("fresh"));
  EXPECT_EQ(link.GetLink(other.get()), nullptr);
  EXPECT_EQ(link.ForceGetLink(), nullptr);
  EXPECT_EQ(bc.GetLink(1, other.get()), nullptr);

  // A shader is in the document of the element that holds it.
  BaseMaterial* mat = BaseMaterial::Alloc();
  BaseShader* outer = BaseShader::Alloc(5832);
  BaseShader* inner = BaseShader::Alloc(ID_SHADERPLUGIN);
  mat->InsertShader(outer);
  // inner sits under outer, which sits in the material, so both shaders belong to the material.
  inner->InsertUnder(outer);
  doc->InsertMaterial(mat);
  BaseLink toShader;
  toShader.SetLink(inner);
  // The shader resolves in the document because the material that holds it is there.
  EXPECT_EQ(toShader.GetLink(doc.get()), inner);
  EXPECT_EQ(inner->GetOwner(), mat);
  EXPECT_EQ(outer->GetOwner(), mat);
}

// ---------------------------------------------------------------------------------------------------
// Clones

TEST_F(SceneTest, CloneCopiesTheSubtreeWithNewIdentities)
{
  RegisterRecorder();
  ObjPtr op(BaseObject::Alloc(ID_RECORDER));
  op->SetName("terrain");
  op->GetNodeData<Recorder>()->member = 17;
  op->GetDataInstance()->SetString(1092, "status");
  BaseContainer sub;
  sub.SetInt32(1, 1);
  op->GetDataInstance()->SetContainer(2000, sub);
  op->SetMl(Matrix(Vector(1, 2, 3), Vector(0, 1, 0), Vector(-1, 0, 0), Vector(0, 0, 1)));
  op->SetEditorMode(MODE::OFF);
  BaseObject* child = Null("child");
  child->InsertUnder(op.get());
  PolygonObject* poly = PolygonObject::Alloc(2, 1);
  poly->GetPointW()[1] = Vector(4, 5, 6);
  poly->SetName("poly");
  poly->InsertUnderLast(op.get());
  op->MakeTag(Tphong);

  // The clone copies name, container, matrix, editor mode, children and tags, with new GUIDs
  // throughout.
  ObjPtr copy(op->GetClone());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetGUID(), op->GetGUID());
  EXPECT_EQ(copy->GetName(), "terrain");
  EXPECT_EQ(*copy->GetDataInstance(), *op->GetDataInstance());
  EXPECT_EQ(copy->GetMl(), op->GetMl());
  EXPECT_EQ(copy->GetEditorMode(), MODE::OFF);
  EXPECT_EQ(TreeText(copy->GetDown()), "child,poly");
  EXPECT_NE(copy->GetDown()->GetGUID(), child->GetGUID());
  ASSERT_NE(copy->GetTag(Tphong), nullptr);
  // The source has one phong tag, and so does the copy; none are doubled.
  EXPECT_EQ(copy->GetTag(Tphong, 1), nullptr);
  // CopyTo ran with the source and the copy, and carried the member across.
  EXPECT_EQ(copy->GetNodeData<Recorder>()->member, 17);
  EXPECT_EQ(Recorder::copySource, op.get());
  EXPECT_EQ(Recorder::copyDest, copy.get());

  // The polygon object's arrays came along once (its own tags are not doubled).
  const PolygonObject* pcopy = static_cast<const PolygonObject*>(copy->GetDownLast());
  EXPECT_EQ(pcopy->GetPointCount(), 2);
  EXPECT_EQ(pcopy->GetPolygonCount(), 1);
  EXPECT_EQ(pcopy->GetPointR()[1], Vector(4, 5, 6));
  EXPECT_EQ(pcopy->GetTag(Tpoint, 1), nullptr);

  // The copy is independent.
  copy->GetDataInstance()->GetContainerInstance(2000)->SetInt32(1, 2);
  EXPECT_EQ(op->GetDataInstance()->GetContainerInstance(2000)->GetInt32(1), 1);

  // NO_HIERARCHY leaves the children out but still copies the tags.
  ObjPtr flat(op->GetClone(COPYFLAGS::NO_HIERARCHY));
  EXPECT_EQ(flat->GetDown(), nullptr);
  EXPECT_NE(flat->GetTag(Tphong), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Point objects

TEST_F(SceneTest, LargeRecordArraysGrowZeroedAfterAShrink)
{
  // Large enough to be cleared on all threads; regrowing within the old storage must not bring back
  // the records that were cut off.
  ObjPtr op(PolygonObject::Alloc(200000, 1));
  PolygonObject* poly = static_cast<PolygonObject*>(op.get());
  // A new array starts zeroed.
  for (Int32 i = 0; i < 200000; ++i)
    ASSERT_EQ(poly->GetPointR()[i], Vector()) << i;
  for (Int32 i = 0; i < 200000; ++i)
    poly->GetPointW()[i] = Vector(1.0, 2.0, 3.0);
  ASSERT_TRUE(poly->ResizeObject(1000, 1));
  ASSERT_TRUE(poly->ResizeObject(200000, 1));
  // Record 999 is the last one kept by the shrink, so it still holds the written value, and
  // everything after it must be zero.
  EXPECT_EQ(poly->GetPointR()[999], Vector(1.0, 2.0, 3.0));
  for (Int32 i = 1000; i < 200000; ++i)
    ASSERT_EQ(poly->GetPointR()[i], Vector()) << i;
}

// Freed large record arrays go to the host's pool and come back to a tag of (about) their size; records
// asked for zeroed are zero whatever the storage held, unwritten ones keep it.
TEST_F(SceneTest, FreedRecordArraysAreRecycled)
{
  const Int minimum = host::GetRecordStorageRecycleMinimum();
  // Points take 24 bytes each, so this is 100 points above the minimum; with a minimum of 24000 it
  // gives 1100 points, 26400 bytes.
  const Int32 points = static_cast<Int32>(minimum / 24 + 100);   // just above the minimum
  const Int32 polygons = 1000;                                    // far below it
  // The pool starts each test empty.
  EXPECT_EQ(host::GetRecordStoragePoolBytes(), 0);

  // UNWRITTEN asks for records that are not zeroed.
  BaseObject* first = PolygonObject::Alloc(points, polygons, RECORDINIT::UNWRITTEN);
  ASSERT_NE(first, nullptr);
  PolygonObject* poly = static_cast<PolygonObject*>(first);
  EXPECT_EQ(poly->GetPointCount(), points);
  EXPECT_EQ(poly->GetPolygonCount(), polygons);
  for (Int32 i = 0; i < points; ++i)
    poly->GetPointW()[i] = Vector(1.0, 2.0, 3.0);
  // The address is kept only to compare with later arrays; it is not read after the free.
  const Vector* storage = poly->GetPointR();
  BaseObject::Free(first);
  // Only the point array is large enough to be kept.
  const Int pooled = host::GetRecordStoragePoolBytes();
  // The pooled bytes cover the point array and stay below its size plus the minimum, so the
  // polygon array was not kept.
  EXPECT_GE(pooled, Int(points) * 24);
  EXPECT_LT(pooled, Int(points) * 24 + minimum);

  // Zeroed records are zero even in recycled storage.
  ObjPtr zeroed(PolygonObject::Alloc(points, polygons));
  PolygonObject* z = static_cast<PolygonObject*>(zeroed.get());
  // The default, zeroed request takes the pooled storage, empties the pool, and still clears every
  // record.
  EXPECT_EQ(z->GetPointR(), storage);
  EXPECT_EQ(host::GetRecordStoragePoolBytes(), 0);
  for (Int32 i = 0; i < points; ++i)
    ASSERT_EQ(z->GetPointR()[i], Vector()) << i;
  for (Int32 i = 0; i < polygons; ++i)
    ASSERT_EQ(z->GetPolygonR()[i], CPolygon()) << i;
  // These values mark the storage so a later unwritten reuse shows it kept the old records.
  for (Int32 i = 0; i < points; ++i)
    z->GetPointW()[i] = Vector(4.0, 5.0, 6.0);
  zeroed.reset();

  // Unwritten records keep what the storage held; a slightly smaller request still takes it, a much
  // smaller or a larger one does not.
  ObjPtr larger(PolygonObject::Alloc(points + points / 4, 1, RECORDINIT::UNWRITTEN));
  EXPECT_NE(static_cast<PolygonObject*>(larger.get())->GetPointR(), storage);
  ObjPtr smaller(PolygonObject::Alloc(points / 2, 1, RECORDINIT::UNWRITTEN));
  EXPECT_NE(static_cast<PolygonObject*>(smaller.get())->GetPointR(), storage);
  ObjPtr unwritten(PolygonObject::Alloc(points - 10, 1, RECORDINIT::UNWRITTEN));
  const PolygonObject* u = static_cast<const PolygonObject*>(unwritten.get());
  EXPECT_EQ(u->GetPointR(), storage);
  EXPECT_EQ(u->GetPointCount(), points - 10);
  // Record points - 11 is the last one of the smaller request and still holds the marked value.
  EXPECT_EQ(u->GetPointR()[points - 11], Vector(4.0, 5.0, 6.0));
  unwritten.reset();
  larger.reset();
  smaller.reset();

  // The pool keeps a bounded number of arrays, the ones freed last.
  std::vector<ObjPtr> many;
  for (int k = 0; k < 20; ++k)
    many.emplace_back(PolygonObject::Alloc(points, 1, RECORDINIT::UNWRITTEN));
  many.clear();
  // These bounds allow exactly sixteen arrays of this size: of the twenty freed, four are dropped.
  EXPECT_LE(host::GetRecordStoragePoolBytes(), 16 * (Int(points) * 24 + minimum));
  EXPECT_GE(host::GetRecordStoragePoolBytes(), 16 * Int(points) * 24);
  // Flushing empties the pool.
  host::FlushRecordStoragePool();
  EXPECT_EQ(host::GetRecordStoragePoolBytes(), 0);
}

// The build driver frees a replaced cache; its large arrays serve the next build of the same shape.
TEST_F(SceneTest, AReplacedCacheFeedsTheNextBuild)
{
  RegisterRecorder();
  DocPtr doc(BaseDocument::Alloc());
  BaseObject* op = BaseObject::Alloc(ID_RECORDER);
  doc->InsertObject(op, nullptr);
  HierarchyContext hh(doc.get(), 1.0, nullptr, BUILDFLAGS::NONE);
  // Just above the pool minimum, so each cache's point array is pooled when it is freed.
  Recorder::cachePoints = static_cast<Int32>(host::GetRecordStorageRecycleMinimum() / 24 + 1);
  const PolygonObject* first = static_cast<const PolygonObject*>(host::BuildObjectCache(op, &hh));
  ASSERT_NE(first, nullptr);
  const Vector* firstPoints = first->GetPointR();
  op->SetParameter(DescID(1003), GeData(5.0));
  // The second build runs while the first is still the cache, so it cannot take the first's
  // storage; replacing it frees the first into the pool.
  ASSERT_NE(host::BuildObjectCache(op, &hh), nullptr);   // made while the first is still the cache
  EXPECT_GT(host::GetRecordStoragePoolBytes(), 0);
  op->SetParameter(DescID(1003), GeData(6.0));
  const PolygonObject* third = static_cast<const PolygonObject*>(host::BuildObjectCache(op, &hh));
  ASSERT_NE(third, nullptr);
  // The third build has the same shape and takes the first cache's pooled point array.
  EXPECT_EQ(third->GetPointR(), firstPoints);
}

TEST_F(SceneTest, PointArraysLiveInVariableTags)
{
  ObjPtr op(PolygonObject::Alloc(4, 2));
  PolygonObject* poly = static_cast<PolygonObject*>(op.get());
  // Polygon 1 gets three indices, so it reads as a triangle.
  poly->GetPolygonW()[1] = CPolygon(0, 1, 2);
  EXPECT_TRUE(poly->GetPolygonR()[1].IsTriangle());
  Int32 seen = 0;
  for (BaseTag* t = op->GetFirstTag(); t; t = t->GetNext())
  {
    // Every tag of a polygon object is a variable tag, 24 bytes per point and 16 per polygon.
    ASSERT_TRUE(t->IsInstanceOf(Tvariable));
    const VariableTag* vt = static_cast<const VariableTag*>(t);
    if (t->GetType() == Tpoint)
    {
      EXPECT_EQ(vt->GetDataCount(), 4);
      EXPECT_EQ(vt->GetDataSize(), 24);
    }
    if (t->GetType() == Tpolygon)
    {
      EXPECT_EQ(vt->GetDataCount(), 2);
      EXPECT_EQ(vt->GetDataSize(), 16);
    }
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  // Growing keeps existing records and zeroes the new ones; a negative count is refused.
  EXPECT_TRUE(poly->ResizeObject(5, 3));
  EXPECT_EQ(poly->GetPolygonR()[1], CPolygon(0, 1, 2));   // kept
  EXPECT_EQ(poly->GetPolygonR()[2], CPolygon());          // new ones are zero
  EXPECT_FALSE(poly->ResizeObject(-1, 0));

  ObjPtr spline(SplineObject::Alloc(3, SPLINETYPE::LINEAR));
  SplineObject* s = static_cast<SplineObject*>(spline.get());
  // A new spline has points but no segments and is open.
  EXPECT_EQ(s->GetSegmentCount(), 0);
  EXPECT_FALSE(s->IsClosed());
  ASSERT_TRUE(s->ResizeObject(5, 2));
  s->GetSegmentW()[1] = Segment{3, true};
  EXPECT_EQ(s->GetSegmentR()[1].cnt, 3);
  EXPECT_TRUE(s->GetSegmentR()[1].closed);
  // A spline is its own real spline; a polygon object has none.
  EXPECT_EQ(s->GetRealSpline(), s);
  EXPECT_EQ(op->GetRealSpline(), nullptr);
  EXPECT_TRUE(s->IsInstanceOf(Ospline));
}

// ---------------------------------------------------------------------------------------------------
// The build driver and the cache

TEST_F(SceneTest, TheBuildDriverKeepsTheCacheAndItsOwnWritesDoNotMakeItDirty)
{
  RegisterRecorder();
  DocPtr doc(BaseDocument::Alloc());
  BaseObject* op = BaseObject::Alloc(ID_RECORDER);
  BaseObject* child = Null("child");
  doc->InsertObject(op, nullptr);
  child->InsertUnder(op);
  HierarchyContext hh(doc.get(), 1.0, nullptr, BUILDFLAGS::NONE);

  // With no cache yet, CheckCache asks for a build.
  EXPECT_TRUE(op->CheckCache(&hh));   // no cache yet
  BaseObject* first = host::BuildObjectCache(op, &hh);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(op->GetCache(), first);
  // The cache is kept on the object but is in no document.
  EXPECT_EQ(first->GetDocument(), nullptr);
  // The build wrote a status text into its own object; that does not count as a change.
  EXPECT_FALSE(op->CheckCache(&hh));
  EXPECT_FALSE(op->IsDirty(DIRTYFLAGS::DATA));

  // A parameter change on the object, or anything below it, does.
  op->SetParameter(DescID(1003), GeData(5.0));
  EXPECT_TRUE(op->IsDirty(DIRTYFLAGS::DATA));
  EXPECT_TRUE(op->CheckCache(&hh));
  host::BuildObjectCache(op, &hh);
  EXPECT_FALSE(op->CheckCache(&hh));
  // A change below the object makes its cache stale without marking the object's own data dirty.
  child->SetMl(Matrix(Vector(0, 1, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  EXPECT_TRUE(op->CheckCache(&hh));
  EXPECT_FALSE(op->IsDirty(DIRTYFLAGS::DATA));
  host::BuildObjectCache(op, &hh);
  child->SetEnabled(false);
  EXPECT_TRUE(op->CheckCache(&hh));
  host::BuildObjectCache(op, &hh);
  BaseObject* added = Null("added");
  added->InsertUnderLast(op);
  EXPECT_TRUE(op->CheckCache(&hh));

  // The same object back is kept; a new one replaces (and frees) the old one.
  Recorder::keepCache = true;
  const Int live = host::GetLiveNodeCount();
  BaseObject* kept = host::BuildObjectCache(op, &hh);
  EXPECT_EQ(kept, op->GetCache());
  EXPECT_EQ(host::GetLiveNodeCount(), live);
  Recorder::keepCache = false;
  const Int cacheCount = op->GetDirty(DIRTYFLAGS::CACHE);
  // A new cache replaces the old one, frees it, and raises the CACHE counter by one.
  host::BuildObjectCache(op, &hh);
  EXPECT_EQ(host::GetLiveNodeCount(), live);   // old mesh (3 nodes) freed, new one (3 nodes) made
  EXPECT_EQ(op->GetDirty(DIRTYFLAGS::CACHE), cacheCount + 1);

  // The document driver builds every generator.
  const Int32 before = Recorder::builds;
  // op is the document's only generator (the children are nulls), so one pass builds it once.
  host::BuildDocumentCaches(doc.get(), &hh);
  EXPECT_EQ(Recorder::builds, before + 1);
}

TEST_F(SceneTest, TagsByTypeAndNumber)
{
  ObjPtr op(Null("o"));
  BaseTag* p1 = op->MakeTag(Tphong);
  // Passing p1 puts the new tag right after it.
  BaseTag* p2 = op->MakeTag(Tphong, p1);
  EXPECT_EQ(op->GetTag(Tphong), p1);
  // The number picks among tags of that type, starting at 0.
  EXPECT_EQ(op->GetTag(Tphong, 1), p2);
  EXPECT_EQ(op->GetTag(Tphong, 2), nullptr);
  // KillTag removes the first tag of the type, leaving p2 first.
  op->KillTag(Tphong);
  EXPECT_EQ(op->GetFirstTag(), p2);
  // An unknown tag type gives null.
  EXPECT_EQ(op->MakeTag(123456), nullptr);
}
