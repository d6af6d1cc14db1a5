// The evaluation queue: the operators one height field is made of (the direct operator children of a
// terrain object or of a group operator), in stack order. It is rebuilt from the hierarchy before every
// evaluation and compared with the previous evaluation's queue, so that only the operators whose inputs
// changed are recomputed and every other one blends its cached output again.
//
// Owners call, in this order: CopyFrom (the current queue into a temporary), Build, CheckDirty against
// the temporary, Reset of the temporary, Evaluate when the status says EVALUATE, then GetMemoryUsage.
// The queue runs on the thread that builds its owner's cache and has no lock; the operators' own parallel
// loops finish before the next item starts. It does not own the objects or the operator data it points
// to: the host document does.
#pragma once

#include "host/core/basearray.h"
#include "host/core/result.h"
#include "orogenix/baseterrainoperator.h"
#include "orogenix/enums.h"
#include "orogenix/evaluationcontext.h"
#include "orogenix/grid2d.h"

class BaseObject;
class HierarchyContext;

namespace OGX
{
class BaseTerrainOperatorData;
}

struct EvaluationQueueItem
{
  BaseObject* object = nullptr;                   // the operator object (not owned)
  OGX::BaseTerrainOperatorData* data = nullptr;   // its plug-in data (not owned)
  Int identity = 0;                               // the host's identity value of the object
  EVALUATIONQUEUESTATUS status = EVALUATIONQUEUESTATUS::UNKNOWN;

  // Takes the object as an operator. Errors: a null object ("Provided object pointer must not be
  // nullptr!"), an object that is no operator ("Provided object pointer is not a
  // BaseTerrainOperatorData!"), an operator object without operator data ("Could not get
  // BaseTerrainOperatorData pointer!"). The item is unchanged on error.
  Result<void> Init(BaseObject* object);
};

// The height field as it stood before one item of a queue in an earlier evaluation, with what it was
// made of: the identity and output version of every item before that one, the grid's shape and the
// terrain matrix the blends were made with. An owner keeps one from one evaluation to the next, so that
// an evaluation in which nothing before that item changed starts there instead of blending every item
// into zeros again (EvaluationQueue::ResumeIndex). Its grid is a cache: not part of the owner's memory
// figure.
class KeptTerrain
{
public:
  KeptTerrain() = default;
  KeptTerrain(const KeptTerrain&) = delete;
  KeptTerrain& operator=(const KeptTerrain&) = delete;

  // The item the grid stands before (0: nothing kept).
  Int GetIndex() const { return index; }
  const Grid2D<Float>& GetGrid() const { return grid; }
  // Nothing kept; the grid's storage stays for the next.
  void Forget();

private:
  friend class EvaluationQueue;
  Grid2D<Float> grid;
  Int index = 0;
  UInt64 terrainMatrixHash = 0;
  BaseArray<OperatorInput> made;
};

class EvaluationQueue
{
public:
  using STATUS = EVALUATIONQUEUESTATUS;

  struct CompareResult
  {
    Bool equal = false;            // same length and the same identities
    Int32 firstDifference = -1;    // first index of the common prefix whose identities differ, -1 when none
  };

  EvaluationQueue() = default;
  // Copying can fail, so it is explicit (CopyFrom).
  EvaluationQueue(const EvaluationQueue&) = delete;
  EvaluationQueue& operator=(const EvaluationQueue&) = delete;

  // Refills the items from parent's direct children that are enabled, visible operators (for the kind of
  // build hh describes; without hh the host's running states decide). Grandchildren belong to their own
  // group's queue. parent must be a terrain object or a group operator ("parentObject must be a valid
  // pointer to a TerrainObject or GroupOperator!", the queue then empty). Item errors are returned at
  // once, the items made before staying. The memory total and the status are left as they are.
  Result<void> Build(BaseObject* parent, HierarchyContext* hh = nullptr);
  // Copies the memory total, the status and the items; on failure (out of memory) the queue is unchanged.
  Result<void> CopyFrom(const EvaluationQueue& other);
  // Back to the initial state: total 0, status UNKNOWN, no items and their storage freed.
  void Reset();
  CompareResult Compare(const EvaluationQueue& other) const;

  // Decides every item's status and the operators' rebuild flags against the previous evaluation's queue
  // (null: none), then stores and returns the queue's status: EVALUATE when anything is to be evaluated.
  // Recomputed (rebuild flag set): an operator whose dirty state is REBUILD, an operator whose rebuild
  // flag is still set from an evaluation that failed or was cancelled, and every filter whose input
  // changed: a filter after a dirty item, or one whose earlier items are not, by identity and output
  // version, those its output was made from (it was inserted, enabled or moved in after they changed).
  // Only blended again: an operator that reports REEVALUATE, a generator or a filter whose input is
  // unchanged after the first changed position, and the last item when the queue only grew or shrank at
  // its end (or there is no previous queue).
  STATUS CheckDirty(EvaluationContext& context, const EvaluationQueue* previous);

  // Evaluates the items into terrain (already shaped by the caller) in stack order: the items marked
  // EVALUATE run their evaluation (after the terrain's minimum and maximum are recomputed for operators
  // that ask for them, with the operator's name in the status bar); then every item adds its memory use
  // and is masked and blended into terrain. The first error is printed to the console and returned, the
  // status becomes EVALUATE and the status bar is cleared; later items are left alone. An item still
  // UNKNOWN (no CheckDirty since Build) fails before anything is touched.
  // With kept, the evaluation keeps the terrain as it stands before the first item it evaluates (or
  // after the last, when it evaluates none) for the next one, unless kept holds it already (nothing
  // when the first item is evaluated); and with
  // start (ResumeIndex of that kept terrain, whose grid the caller copied into terrain) the items before
  // start only add their memory use: they are neither blended again nor do their observers hear of it,
  // since what they blend has not changed.
  Result<void> Evaluate(Grid2D<Float>& terrain, EvaluationContext& context, KeptTerrain* kept = nullptr,
                        Int start = 0);

  // Where an evaluation of the classified queue (CheckDirty) in context can start from kept's grid
  // instead of from zeros: kept's index when it is no later than the first item to evaluate, the items
  // before it are, by identity and output version, those its grid was made of, and the grid has this
  // evaluation's shape (resolution + 1 cells per axis over the sizes) and was blended with its terrain
  // matrix; 0 otherwise.
  Int ResumeIndex(const KeptTerrain& kept, const EvaluationContext& context) const;

  Int GetMemoryUsage() const { return memoryTotal; }
  STATUS GetStatus() const { return status; }
  Int GetCount() const { return items.GetCount(); }
  BaseArray<EvaluationQueueItem>& GetItems() { return items; }
  const BaseArray<EvaluationQueueItem>& GetItems() const { return items; }

private:
  // The first item whose status is EVALUATE; the item count when there is none.
  Int FirstToEvaluate() const;
  // kept becomes terrain as it stands before item index, made of the items before it.
  void Keep(KeptTerrain& kept, const Grid2D<Float>& terrain, Int index, const EvaluationContext& context) const;

  Int memoryTotal = 0;   // bytes, summed by the last Evaluate
  STATUS status = STATUS::UNKNOWN;
  BaseArray<EvaluationQueueItem> items;
};
