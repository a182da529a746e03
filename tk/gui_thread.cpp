#include "tk/gui_thread.h"

#include <tk.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>

namespace tk {

struct GuiThread::Request {
  std::function<void()> work;
  bool modal = false;
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;
  std::exception_ptr error;

  void finish(std::exception_ptr outcome) {
    std::lock_guard lock(mutex);
    error = std::move(outcome);
    finished = true;
    finished_signal.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    finished_signal.wait(lock, [this] { return finished; });
  }
};

struct GuiThread::State {
  std::mutex mutex;
  bool closed = false;
  // Set once in the constructor, so workers read it without the lock.
  Tcl_ThreadId gui_thread = nullptr;
  // Requests queued but not yet started.
  std::unordered_set<std::shared_ptr<GuiThread::Request>> pending;
  Tk_Window main_window = nullptr;
};

namespace {

struct QueuedCall {
  Tcl_Event header;  // first, so Tcl can treat this as a Tcl_Event
  // Plain pointers to heap-allocated shared_ptrs: the event lives in Tcl_Alloc memory that Tcl
  // frees itself, so no C++ constructor or destructor runs for it.
  std::shared_ptr<GuiThread::State>* state;
  std::shared_ptr<GuiThread::Request>* request;
};

void release(QueuedCall* call) {
  delete call->state;
  delete call->request;
  call->state = nullptr;
  call->request = nullptr;
}

// Tk's own waits (for a window to be mapped, for the selection) serve window events only and
// hold back every X event but the one they wait for: a box built there could never be answered.
constexpr int kFullProcessing = TCL_WINDOW_EVENTS | TCL_FILE_EVENTS | TCL_TIMER_EVENTS;

thread_local int open_boxes = 0;

int run_queued_call(Tcl_Event* event, int flags) {
  auto* call = reinterpret_cast<QueuedCall*>(event);
  // Returning 0 leaves the event queued for the next full pass of the loop.
  if ((flags & kFullProcessing) != kFullProcessing) return 0;
  if ((*call->request)->modal && ModalScope::open()) return 0;
  std::shared_ptr<GuiThread::State> state = *call->state;
  std::shared_ptr<GuiThread::Request> request = *call->request;
  release(call);
  {
    std::lock_guard lock(state->mutex);
    // Already failed by close(): nobody waits for it any more.
    if (state->pending.erase(request) == 0) return 1;
  }
  std::exception_ptr outcome;
  try {
    std::optional<ModalScope> box;
    if (request->modal) box.emplace();
    request->work();
  } catch (...) {
    outcome = std::current_exception();
  }
  request->finish(outcome);
  return 1;
}

int is_our_call(Tcl_Event* event, ClientData) {
  // Events of other kinds stay queued. For ours Tcl frees the event itself after the 1, but not
  // the two shared_ptrs.
  if (event->proc != run_queued_call) return 0;
  release(reinterpret_cast<QueuedCall*>(event));
  return 1;
}

void main_window_event(ClientData data, XEvent* event) {
  if (event->type != DestroyNotify) return;
  static_cast<GuiThread*>(data)->close();
}

}  // namespace

ModalScope::ModalScope() { ++open_boxes; }
ModalScope::~ModalScope() { --open_boxes; }
bool ModalScope::open() { return open_boxes > 0; }

GuiThread::GuiThread(Interp& interp) : interp_(interp), state_(std::make_shared<State>()) {
  state_->gui_thread = Tcl_GetCurrentThread();
  state_->main_window = Tk_MainWindow(interp.raw());
  if (state_->main_window == nullptr) {
    // Without a main window the object starts out closed, and every call fails at once.
    state_->closed = true;
  } else {
    Tk_CreateEventHandler(state_->main_window, StructureNotifyMask, main_window_event, this);
  }
}

GuiThread::~GuiThread() { close(); }

void GuiThread::close() {
  std::unordered_set<std::shared_ptr<GuiThread::Request>> failed;
  {
    std::lock_guard lock(state_->mutex);
    // Null after the first close, so closing again, as the destructor does after the window's own
    // destruction, does not unhook twice.
    if (state_->main_window != nullptr) {
      Tk_DeleteEventHandler(state_->main_window, StructureNotifyMask, main_window_event, this);
      state_->main_window = nullptr;
    }
    state_->closed = true;
    failed.swap(state_->pending);
  }
  // Our events still queued on this thread would never run now; drop them.
  Tcl_DeleteEvents(is_our_call, nullptr);
  for (const auto& request : failed) request->finish(std::make_exception_ptr(GuiClosed()));
}

bool GuiThread::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool GuiThread::enqueue(std::shared_ptr<GuiThread::Request> request) {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return false;
  state_->pending.insert(request);
  auto* event = reinterpret_cast<QueuedCall*>(Tcl_Alloc(sizeof(QueuedCall)));
  event->header.proc = run_queued_call;
  event->header.nextPtr = nullptr;
  event->state = new std::shared_ptr<State>(state_);
  event->request = new std::shared_ptr<GuiThread::Request>(std::move(request));
  // Queued under the lock, so close() either sees it pending or the caller sees it closed.
  Tcl_ThreadQueueEvent(state_->gui_thread, &event->header, TCL_QUEUE_TAIL);
  // Queueing alone does not wake a GUI thread that sleeps in its event loop.
  Tcl_ThreadAlert(state_->gui_thread);
  return true;
}

void GuiThread::run_and_wait(std::function<void()> work, bool modal) {
  if (Tcl_GetCurrentThread() == state_->gui_thread) {
    // Already on the GUI thread: waiting for the queue would never end.
    if (closed()) throw GuiClosed();
    work();
    return;
  }
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  request->modal = modal;
  if (!enqueue(request)) throw GuiClosed();
  request->wait();
  if (request->error) std::rethrow_exception(request->error);
}

std::string GuiThread::call_tcl(std::vector<std::string> words) {
  // Capturing `words` by reference works because call() does not return before the work has run or
  // can no longer start.
  return call([this, &words] { return interp_.call(words); });
}

// Queues even when called on the GUI thread, so the work runs later, not inside this call. An
// exception from it is stored in the request, where nobody reads it.
void GuiThread::post(std::function<void()> work) {
  auto request = std::make_shared<Request>();
  request->work = std::move(work);
  enqueue(std::move(request));
}

}  // namespace tk
