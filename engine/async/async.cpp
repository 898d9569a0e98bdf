// Worker threads, task ids and the main-thread scheduler.
//
// Locks: section 1 guards the id tracker, section 2 the scheduler, section 3
// the thread table. Each queue's mutex guards its pending count and waiting;
// one record lock, always taken after a queue mutex, guards the task-record
// pool and both queues' links. Queues link records by index, so the pool may
// move when it grows without any link needing repair.
#include "async/async.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <utility>

#include "core/aatree.hpp"
#include "core/async_cs.hpp"
#include "core/darray.hpp"
#include "core/heap.hpp"
#include "core/log.hpp"
#include "platform/input.hpp"

namespace tarnix {

namespace {

constexpr uint32_t cs_taskids = 1;
constexpr uint32_t cs_schedule = 2;
constexpr uint32_t cs_threads = 3;
constexpr int32_t no_task = -1;

struct TaskQueue {
  int32_t head;  // oldest pending record, or no_task
  int32_t tail;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  int32_t pending;  // tasks waiting; -1 tells the worker to exit
};

struct TaskDef {
  TaskFn fn;
  uint32_t id;
  void* arg;
  int32_t next;  // next record of the same queue, or no_task
};

struct ThreadRecord {
  char name[8];
  std::atomic<bool> running;
  pthread_t handle;
  TaskQueue* queue;
};

struct ScheduledTask {
  uint64_t due;  // on the scheduler's 64-bit clock
  uint32_t id;
  TaskFn callback;
  void* user_data;
};

std::array<ThreadRecord, 4> threads;
uint32_t n_threads = 0;
bool async_threads_created = false;
bool io_thread_created = false;
bool async_initialized = false;
bool async_task_state_initialized = false;
// Set while _async_close stops the workers: a task still running may submit
// more work, which is then dropped instead of starting a worker that nobody
// would join or waking a worker that has been told to exit.
bool async_closing = false;

TaskQueue tq_async;
TaskQueue tq_io;
pthread_mutex_t records_mutex = PTHREAD_MUTEX_INITIALIZER;
DArray taskdef_pool;  // of TaskDef
Heap taskdef_pool_freecells;

DArray async_sched_tasks;  // of ScheduledTask
Heap async_sched_freecells;
// Indices into async_sched_tasks as a binary min-heap by (due, id): tasks due
// at the same time run in the order they were scheduled.
DArray async_schedule_pq;  // of uint32_t

// The platform clock is 32-bit milliseconds and wraps (SDL's after 49 days);
// the scheduler extends it to 64 bits, so due times never wrap. Read under
// section 2; the pump reads it every frame, far more often than it wraps.
uint32_t (*sched_clock)() = time_ms_current;
uint32_t sched_clock_last = 0;
uint64_t sched_clock_high = 0;

uint32_t async_next_taskid = 1;
AATree async_unfinished_taskids;
uint32_t async_lowest_unfinished_taskid = 0;
uint32_t async_highest_finished_taskid = 0;

thread_local const char* current_thread_name = "main";

// --- the scheduler's clock and queue (callers hold section 2) ---

uint64_t sched_now() {
  uint32_t now = sched_clock();
  if (now < sched_clock_last) sched_clock_high += uint64_t{1} << 32;
  sched_clock_last = now;
  return sched_clock_high + now;
}

const ScheduledTask& sched_task(uint32_t index) {
  return *darray_get<ScheduledTask>(&async_sched_tasks, index);
}

bool sched_before(uint32_t a, uint32_t b) {
  const ScheduledTask& x = sched_task(a);
  const ScheduledTask& y = sched_task(b);
  return x.due != y.due ? x.due < y.due : x.id < y.id;
}

uint32_t* sched_slot(uint32_t i) { return darray_get<uint32_t>(&async_schedule_pq, i); }

void sched_push(uint32_t index) {
  darray_append(&async_schedule_pq, &index);
  for (uint32_t i = async_schedule_pq.size - 1; i > 0;) {
    uint32_t parent = (i - 1) / 2;
    if (!sched_before(*sched_slot(i), *sched_slot(parent))) break;
    std::swap(*sched_slot(i), *sched_slot(parent));
    i = parent;
  }
}

uint32_t sched_pop() {
  uint32_t top = *sched_slot(0);
  uint32_t n = --async_schedule_pq.size;
  *sched_slot(0) = *sched_slot(n);
  for (uint32_t i = 0;;) {
    uint32_t least = i;
    for (uint32_t child : {2 * i + 1, 2 * i + 2})
      if (child < n && sched_before(*sched_slot(child), *sched_slot(least))) least = child;
    if (least == i) break;
    std::swap(*sched_slot(i), *sched_slot(least));
    i = least;
  }
  return top;
}

// --- task ids ---

uint32_t _async_new_taskid() {
  async_enter_cs(cs_taskids);
  uint32_t id = async_next_taskid++;
  aatree_insert(&async_unfinished_taskids, static_cast<int32_t>(id), 1);
  async_leave_cs(cs_taskids);
  return id;
}

void _async_finish_taskid(uint32_t id) {
  async_enter_cs(cs_taskids);
  aatree_remove(&async_unfinished_taskids, static_cast<int32_t>(id));
  if (id > async_highest_finished_taskid) async_highest_finished_taskid = id;
  if (id == async_lowest_unfinished_taskid || async_lowest_unfinished_taskid == 0) {
    async_lowest_unfinished_taskid =
        aatree_size(&async_unfinished_taskids) == 0
            ? 0
            : static_cast<uint32_t>(aatree_min(&async_unfinished_taskids, nullptr));
  }
  async_leave_cs(cs_taskids);
}

// --- the record pool (callers hold records_mutex) ---

TaskDef* record(int32_t index) { return darray_get<TaskDef>(&taskdef_pool, index); }

// A free record, the smallest free index first; the pool grows by one record
// only when none is free.
int32_t take_record() {
  if (heap_size(&taskdef_pool_freecells) != 0) {
    uint32_t index;
    heap_pop(&taskdef_pool_freecells, &index);
    return static_cast<int32_t>(index);
  }
  darray_append_nulls(&taskdef_pool, 1);
  return static_cast<int32_t>(taskdef_pool.size - 1);
}

void queue_append(TaskQueue* q, int32_t index) {
  record(index)->next = no_task;
  if (q->tail == no_task)
    q->head = index;
  else
    record(q->tail)->next = index;
  q->tail = index;
}

// Unlinks the oldest record and frees its slot; the caller gets a copy.
TaskDef queue_pop(TaskQueue* q) {
  int32_t index = q->head;
  TaskDef task = *record(index);
  q->head = task.next;
  if (q->head == no_task) q->tail = no_task;
  heap_push(&taskdef_pool_freecells, index, static_cast<uint32_t>(index));
  return task;
}

// --- workers ---

void* _worker(void* arg) {
  auto* t = static_cast<ThreadRecord*>(arg);
  TaskQueue* q = t->queue;
  current_thread_name = t->name;
  LOG_INFO("Thread %s starting work\n", t->name);
  t->running = true;
  for (;;) {
    pthread_mutex_lock(&q->mutex);
    while (q->pending == 0) pthread_cond_wait(&q->cond, &q->mutex);
    if (q->pending < 0 || q->head == no_task) {
      if (q->pending > 0) q->pending--;
      pthread_mutex_unlock(&q->mutex);
      break;
    }
    pthread_mutex_lock(&records_mutex);
    TaskDef task = queue_pop(q);
    pthread_mutex_unlock(&records_mutex);
    q->pending--;
    pthread_mutex_unlock(&q->mutex);

    task.fn(task.arg);
    _async_finish_taskid(task.id);
  }
  LOG_INFO("Thread %s exiting", t->name);
  t->running = false;
  return nullptr;
}

void _create_thread(const char* name, TaskQueue* queue) {
  ThreadRecord* t = &threads[n_threads++];
  std::snprintf(t->name, sizeof t->name, "%s", name);
  t->queue = queue;
  t->running = false;
  if (pthread_create(&t->handle, nullptr, _worker, t) != 0)
    LOG_ERROR("Unable to create worker thread");
  LOG_INFO("Created thread %s", t->name);
}

void queue_init(TaskQueue* q) {
  q->head = q->tail = no_task;
  pthread_cond_init(&q->cond, nullptr);
  pthread_mutex_init(&q->mutex, nullptr);
  q->pending = 0;
}

void queue_destroy(TaskQueue* q) {
  pthread_cond_destroy(&q->cond);
  pthread_mutex_destroy(&q->mutex);
}

void stop_worker(TaskQueue* q) {
  pthread_mutex_lock(&q->mutex);
  q->pending = -1;
  pthread_mutex_unlock(&q->mutex);
  pthread_cond_broadcast(&q->cond);
}

uint32_t submit(TaskQueue* q, bool* created, const char* name, TaskFn fn, void* arg) {
  async_enter_cs(cs_threads);
  if (!*created && !async_closing) {
    _create_thread(name, q);
    *created = true;
  }
  async_leave_cs(cs_threads);

  uint32_t id = _async_new_taskid();
  pthread_mutex_lock(&q->mutex);
  pthread_mutex_lock(&records_mutex);
  int32_t index = take_record();
  *record(index) = {fn, id, arg, no_task};
  queue_append(q, index);
  pthread_mutex_unlock(&records_mutex);
  if (q->pending >= 0) q->pending++;  // a stopped worker takes no more
  pthread_mutex_unlock(&q->mutex);
  pthread_cond_signal(&q->cond);
  return id;
}

}  // namespace

void _async_init() {
  _async_init_cs();
  // Starts the platform's clock here, on the main thread, before any worker
  // can read it through async_schedule.
  time_ms_current();
  async_initialized = true;
  n_threads = 0;
  async_threads_created = false;
  io_thread_created = false;

  async_enter_cs(cs_taskids);
  aatree_init(&async_unfinished_taskids);
  async_task_state_initialized = true;
  async_leave_cs(cs_taskids);

  queue_init(&tq_async);
  queue_init(&tq_io);
  taskdef_pool = DARRAY_CREATE(sizeof(TaskDef), 0);
  heap_init(&taskdef_pool_freecells);
  async_sched_tasks = DARRAY_CREATE(sizeof(ScheduledTask), 0);
  heap_init(&async_sched_freecells);
  async_schedule_pq = DARRAY_CREATE(sizeof(uint32_t), 0);
  sched_clock_last = 0;
  sched_clock_high = 0;
}

void _async_close() {
  LOG_INFO("Stopping worker threads...");
  async_enter_cs(cs_threads);
  async_closing = true;
  if (io_thread_created) stop_worker(&tq_io);
  if (async_threads_created) stop_worker(&tq_async);
  uint32_t created = n_threads;
  async_leave_cs(cs_threads);
  // Joined outside section 3, so that a task finishing its run can still
  // submit (its work is dropped) instead of deadlocking the join.
  for (uint32_t i = 0; i < created; i++)
    if (pthread_join(threads[i].handle, nullptr) != 0)
      LOG_ERROR("Unable to join thread %s", threads[i].name);
  n_threads = 0;
  async_threads_created = io_thread_created = false;
  async_closing = false;

  // Work that never ran is dropped: the records go with their pools, and the
  // arguments stay their submitters' to free.
  for (TaskQueue* q : {&tq_async, &tq_io}) {
    uint32_t dropped = 0;
    for (int32_t i = q->head; i != no_task; i = record(i)->next) dropped++;
    if (dropped != 0)
      LOG_WARNING("Dropped %u queued task%s of thread %s", dropped, dropped == 1 ? "" : "s",
                  q == &tq_io ? "io" : "async 0");
  }
  if (async_schedule_pq.size != 0)
    LOG_WARNING("Closing scheduler with unfinished tasks! %u scheduled task%s dropped",
                async_schedule_pq.size, async_schedule_pq.size == 1 ? "" : "s");
  darray_free(&async_schedule_pq);
  darray_free(&async_sched_tasks);
  heap_free(&async_sched_freecells);
  queue_destroy(&tq_async);
  queue_destroy(&tq_io);
  darray_free(&taskdef_pool);
  heap_free(&taskdef_pool_freecells);

  async_enter_cs(cs_taskids);
  if (aatree_size(&async_unfinished_taskids) != 0)
    LOG_WARNING("Closing task state tracker with unfinished tasks!");
  aatree_free(&async_unfinished_taskids);
  async_task_state_initialized = false;
  async_leave_cs(cs_taskids);
}

uint32_t async_run(TaskFn fn, void* arg) {
  return submit(&tq_async, &async_threads_created, "async 0", fn, arg);
}

uint32_t async_run_io(TaskFn fn, void* arg) {
  return submit(&tq_io, &io_thread_created, "io", fn, arg);
}

uint32_t async_schedule(TaskFn callback, uint32_t delay_ms, void* user_data) {
  uint32_t id = _async_new_taskid();
  async_enter_cs(cs_schedule);
  uint32_t index;
  if (heap_size(&async_sched_freecells) != 0) {
    heap_pop(&async_sched_freecells, &index);
  } else {
    darray_append_nulls(&async_sched_tasks, 1);
    index = async_sched_tasks.size - 1;
  }
  *darray_get<ScheduledTask>(&async_sched_tasks, index) = {sched_now() + delay_ms, id, callback,
                                                            user_data};
  sched_push(index);
  async_leave_cs(cs_schedule);
  return id;
}

void async_process_schedule() {
  async_enter_cs(cs_schedule);
  uint64_t now = sched_now();
  while (async_schedule_pq.size != 0 && sched_task(*sched_slot(0)).due <= now) {
    uint32_t index = sched_pop();
    ScheduledTask task = sched_task(index);
    async_leave_cs(cs_schedule);
    task.callback(task.user_data);
    async_enter_cs(cs_schedule);
    heap_push(&async_sched_freecells, static_cast<int32_t>(index), index);
    _async_finish_taskid(task.id);
  }
  async_leave_cs(cs_schedule);
}

bool async_is_finished(uint32_t id) {
  async_enter_cs(cs_taskids);
  bool finished = id < async_lowest_unfinished_taskid ||
                  (id <= async_highest_finished_taskid &&
                   aatree_find(&async_unfinished_taskids, static_cast<int32_t>(id)) == 0);
  async_leave_cs(cs_taskids);
  return finished;
}

const char* _async_thread_name() { return current_thread_name; }

void _async_set_clock(uint32_t (*clock)()) {
  async_enter_cs(cs_schedule);
  sched_clock = clock ? clock : time_ms_current;
  sched_clock_last = 0;
  sched_clock_high = 0;
  async_leave_cs(cs_schedule);
}

}  // namespace tarnix
