// The evaluation queue: building it from the hierarchy, deciding what to recompute, and evaluating it.
#include "orogenix/evaluation.h"

#include <algorithm>

#include "host/core/log.h"
#include "host/scene/resource.h"
#include "orogenix/baseterrainoperator.h"
#include "orogenix/ogx_ids.h"
#include "orogenix/operatorregistry.h"

namespace
{
// Module string: "Evaluating #..." with the operator's name, shown in the status bar.
constexpr Int32 IDS_EVALUATING_OPERATOR = 10071;

// The operator data of a filter, null for any other object.
OGX::BaseTerrainOperatorData* FollowingFilter(BaseObject* op)
{
  if (!op || !op->IsInstanceOf(ID_OGX_TERRAINOPERATOR_BASE))
    return nullptr;
  auto* data = dynamic_cast<OGX::BaseTerrainOperatorData*>(op->GetNodeData());
  return data && HasFlags(data->GetOperatorFlags(op), TERRAINOPERATORFLAGS::TYPE_FILTER) ? data : nullptr;
}

Bool IsQueueParent(const BaseObject* parent)
{
  return parent && (parent->GetType() == ID_OGX_TERRAINOBJECT || parent->GetType() == ID_OGX_GROUPOPERATOR);
}
} // namespace

Result<void> EvaluationQueueItem::Init(BaseObject* op)
{
  if (!op)
    return NullptrError("Provided object pointer must not be nullptr!");
  if (!op->IsInstanceOf(ID_OGX_TERRAINOPERATOR_BASE))
    return IllegalArgumentError("Provided object pointer is not a BaseTerrainOperatorData!");
  // Checked rather than assumed: a plug-in may answer the operator instance test without being one.
  auto* operatorData = dynamic_cast<OGX::BaseTerrainOperatorData*>(op->GetNodeData());
  if (!operatorData)
    return UnexpectedError("Could not get BaseTerrainOperatorData pointer!");
  object = op;
  data = operatorData;
  identity = op->GetGUID();
  status = EVALUATIONQUEUESTATUS::UNKNOWN;
  return OK;
}

Result<void> EvaluationQueue::Build(BaseObject* parent, HierarchyContext* hh)
{
  items.Reset();
  if (!IsQueueParent(parent))
    return NullptrError("parentObject must be a valid pointer to a TerrainObject or GroupOperator!");

  for (BaseObject* child = parent->GetDown(); child; child = child->GetNext())
  {
    if (!child->IsInstanceOf(ID_OGX_TERRAINOPERATOR_BASE) || !IsOperatorActive(child, hh))
      continue;
    EvaluationQueueItem item;
    HOST_TRY(item.Init(child));
    Result<void> appended = items.Append(item);
    if (appended.IsError())
      return OutOfMemoryError("Could not append an item to the evaluation queue!");
  }
  return OK;
}

Result<void> EvaluationQueue::CopyFrom(const EvaluationQueue& other)
{
  if (this == &other)
    return OK;
  // The items first: when they cannot be copied the queue stays as it was.
  Result<void> copied = items.CopyFrom(other.items);
  if (copied.IsError())
    return OutOfMemoryError("Could not copy the evaluation queue!");
  memoryTotal = other.memoryTotal;
  status = other.status;
  return OK;
}

void EvaluationQueue::Reset()
{
  memoryTotal = 0;
  status = STATUS::UNKNOWN;
  items.Reset();
}

EvaluationQueue::CompareResult EvaluationQueue::Compare(const EvaluationQueue& other) const
{
  CompareResult result;
  result.equal = items.GetCount() == other.items.GetCount();
  const Int common = std::min(items.GetCount(), other.items.GetCount());
  for (Int i = 0; i < common; ++i)
  {
    if (items[i].identity != other.items[i].identity)
    {
      result.equal = false;
      result.firstDifference = static_cast<Int32>(i);
      break;
    }
  }
  return result;
}

EvaluationQueue::STATUS EvaluationQueue::CheckDirty(EvaluationContext& context, const EvaluationQueue* previous)
{
  status = STATUS::UNKNOWN;
  Bool equal = false;
  Int firstDiff = -1;
  Bool anyDirty = false;
  const Int n = items.GetCount();

  if (previous)
  {
    const CompareResult compared = Compare(*previous);
    equal = compared.equal;
    firstDiff = compared.firstDifference;
  }
  if (!previous || !equal)
  {
    anyDirty = n == 0;
    // Everything that is there now is new.
    if (previous && previous->GetCount() == 0)
    {
      anyDirty = true;
      firstDiff = 0;
    }
  }

  // Whether an item before the current one blends something new in this evaluation (it is dirty, or a
  // filter that recomputes): its output version will change, so a filter after it must recompute.
  Bool blendChanges = false;
  for (Int i = 0; i < n; ++i)
  {
    EvaluationQueueItem& item = items[i];
    OGX::BaseTerrainOperatorData* data = item.data;
    OPERATORDIRTY dirty = data->GetDirtyState(item.object, item.object->GetDocument(), context);
    const Bool filter = HasFlags(data->GetOperatorFlags(item.object), TERRAINOPERATORFLAGS::TYPE_FILTER);
    // A filter's input is the terrain the items before it blended. It is stale when one of them changes
    // now, or when they are not, by identity and version, the ones the output was made from: a filter
    // that was disabled, moved or newly inserted meanwhile sees a stack its output never knew.
    const Bool inputChanged = filter && (blendChanges || !data->HasInput(items.GetFirst(), i));

    // A rebuild flag still set means the last evaluation never finished this operator (it failed, or an
    // earlier one did): its output is stale even when nothing has changed since.
    if (data->GetRebuildFlag())
      dirty = OPERATORDIRTY::REBUILD;

    if (dirty != OPERATORDIRTY::CLEAN)
    {
      item.status = STATUS::EVALUATE;
      // A filter whose own change only asks for a new blend recomputes too when its input changed.
      if (dirty == OPERATORDIRTY::REBUILD || inputChanged)
        data->SetRebuildFlag(true);
      anyDirty = true;
      blendChanges = true;
      continue;
    }
    if (inputChanged)
    {
      data->SetRebuildFlag(true);
      item.status = STATUS::EVALUATE;
      anyDirty = true;
      blendChanges = true;
      continue;
    }
    if (firstDiff != -1 && i >= firstDiff)
    {
      // The items from the first changed position on blend into another stack than before, so the queue
      // must be evaluated again; but a generator does not read the terrain, and a filter whose input is
      // what its output was made from (moved with the items before it, as an ungrouping moves a group's
      // children) keeps its output: both are only blended again.
      item.status = STATUS::EVALUATE;
      anyDirty = true;
      continue;
    }
    if (!equal && firstDiff == -1 && i == n - 1)
    {
      // The queue only grew or shrank at its end, or there is no previous queue.
      item.status = STATUS::EVALUATE;
      anyDirty = true;
      continue;
    }
    item.status = STATUS::OK;
  }

  status = anyDirty ? STATUS::EVALUATE : STATUS::OK;
  return status;
}

void KeptTerrain::Forget()
{
  index = 0;
  made.Reset();
}

Int EvaluationQueue::FirstToEvaluate() const
{
  const Int n = items.GetCount();
  for (Int i = 0; i < n; ++i)
    if (items[i].status == STATUS::EVALUATE)
      return i;
  return n;
}

Int EvaluationQueue::ResumeIndex(const KeptTerrain& kept, const EvaluationContext& context) const
{
  const Int index = kept.index;
  if (index <= 0 || index > FirstToEvaluate())
    return 0;
  const Grid2D<Float>& grid = kept.grid;
  if (grid.width != context.resolutionX + 1 || grid.height != context.resolutionZ + 1 || grid.sizeX != context.sizeX ||
      grid.sizeY != context.sizeZ || grid.cellCount != grid.width * grid.height)
    return 0;
  // Field masks are sampled through the terrain matrix: another one blends the same items differently.
  if (kept.terrainMatrixHash != HashMatrix(context.terrainMatrix))
    return 0;
  return SameOperatorInputs(kept.made, items.GetFirst(), index) ? index : 0;
}

void EvaluationQueue::Keep(KeptTerrain& kept, const Grid2D<Float>& terrain, Int index,
                           const EvaluationContext& context) const
{
  // Nothing is kept when it cannot be copied whole; the next evaluation then starts from zeros.
  kept.Forget();
  if (kept.grid.CopyFrom(terrain).IsError() || !StoreOperatorInputs(kept.made, items.GetFirst(), index))
    return;
  kept.terrainMatrixHash = HashMatrix(context.terrainMatrix);
  kept.index = index;
}

Result<void> EvaluationQueue::Evaluate(Grid2D<Float>& terrain, EvaluationContext& context, KeptTerrain* kept,
                                       Int start)
{
  // Checked before anything is blended, so that a queue nobody classified leaves the terrain untouched.
  for (const EvaluationQueueItem& item : items)
    if (item.status == STATUS::UNKNOWN)
      return UnexpectedError("A queue item has status UNKNOWN! Why??");

  memoryTotal = 0;
  auto fail = [&](const Error& error) -> Result<void> {
    ConsolePrint(error.GetText());
    status = STATUS::EVALUATE;
    StatusClear();
    return error;
  };

  // The terrain is kept as it stands before the first item evaluated now: as long as the items before it
  // stay as they are, the next evaluation can start there. Kept once: when the kept terrain stands there
  // already (the same item edited again), it is the one the evaluation started from.
  const Int n = items.GetCount();
  const Int keepAt = kept ? FirstToEvaluate() : 0;
  const Bool keep = kept && keepAt > 0 && !(start == keepAt && kept->index == keepAt);
  // When the first item is evaluated there is nothing worth keeping (zeros); what was kept stood after
  // an item that changes now.
  if (kept && keepAt == 0)
    kept->Forget();
  for (Int index = 0; index < start && index < n; ++index)
    memoryTotal += items[index].data->GetMemoryUsage();

  for (Int index = start; index < n; ++index)
  {
    if (keep && index == keepAt)
      Keep(*kept, terrain, index, context);
    EvaluationQueueItem& item = items[index];
    BaseObject* op = item.object;
    OGX::BaseTerrainOperatorData* data = item.data;
    BaseDocument* doc = op->GetDocument();
    if (item.status == STATUS::EVALUATE)
    {
      if (HasFlags(data->GetOperatorFlags(op), TERRAINOPERATORFLAGS::REQUIRES_MINMAX))
        terrain.RecomputeMinMax();
      StatusSetText(GeLoadString(IDS_EVALUATING_OPERATOR, op->GetName()));
      // The filter after this operator in its list (in this queue or not) judges its input partly by this
      // operator's data count, which the evaluation raises with its status text.
      BaseObject* next = op->GetNext();
      OGX::BaseTerrainOperatorData* follower = FollowingFilter(next);
      const Bool followerInStep = follower && follower->FollowsPredecessor(op);
      // The blend comes right after on the same terrain: a filter's difference map is made in its pass.
      data->MakeDifferenceMapInBlend();
      Result<EVALUATIONRESULT> evaluated = data->EvaluateOperator(terrain, op, doc, context);
      if (evaluated.IsError())
        return fail(evaluated.GetError());
      if (followerInStep)
        follower->KeepPredecessor(next);
      // The items before a filter have all been evaluated by now: their versions are final.
      if (HasFlags(data->GetOperatorFlags(op), TERRAINOPERATORFLAGS::TYPE_FILTER))
        data->RecordInput(items.GetFirst(), index);
      item.status = STATUS::OK;
    }
    memoryTotal += data->GetMemoryUsage();
    data->NoteTerrainBeneath(items.GetFirst(), index);
    Result<void> applied = data->ApplyToTerrain(terrain, op, doc, context);
    if (applied.IsError())
      return fail(applied.GetError());
  }
  if (keep && keepAt == n)
    Keep(*kept, terrain, n, context);

  status = STATUS::OK;
  StatusClear();
  return OK;
}
