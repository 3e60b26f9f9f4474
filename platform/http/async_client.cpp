/*
 * Runs HTTP POST requests on an asio executor by driving a libcurl multi handle: libcurl says
 * which sockets and which timeout it needs through on_socket and on_timer, the Impl turns these
 * into asio waits on stream descriptors and a steady timer, and each event calls
 * curl_multi_socket_action and then collects the transfers that finished. Each request is an Op
 * that starts at once, or waits in waiting_ while max_connections transfers are active; the Op's
 * own timer enforces the pool wait, the deadline and the read and write limits. Results reach the
 * caller through a type-erased Completion posted to its executor. Callbacks hold only weak
 * pointers to the shared Impl, and closing, cancellation and the end of the loop each finish
 * pending Ops with an error.
 */
#include "platform/http/async_client.hpp"

#include <unistd.h>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/detail/curl_transfer.hpp"
#include "platform/nubo_core/cancellation.hpp"

namespace nubo_http {

namespace {

using Clock = std::chrono::steady_clock;

// A completion handler of any type, resumed by posting it to its own executor, never inline:
// the client's bookkeeping is never re-entered from a resumed coroutine.
class Completion {
 public:
  virtual ~Completion() = default;
  virtual void complete(std::exception_ptr failure, Response response) = 0;
};

template <class Handler>
class CompletionFor final : public Completion {
 public:
  // The handler's own executor, or the client's when the handler has none, is preferred with
  // tracked outstanding work, so its context keeps running until the posted completion has run.
  CompletionFor(Handler handler, const asio::any_io_executor& fallback)
      : handler_(std::move(handler)),
        executor_(asio::prefer(asio::get_associated_executor(handler_, fallback),
                               asio::execution::outstanding_work.tracked)) {}

  auto cancellation_slot() const { return asio::get_associated_cancellation_slot(handler_); }

  void complete(std::exception_ptr failure, Response response) override {
    // The slot is cleared first, which destroys the cancellation handler, so a signal sent after
    // completion reaches nothing.
    auto slot = asio::get_associated_cancellation_slot(handler_);
    if (slot.is_connected()) slot.clear();
    // handler_ is moved out, so complete can run only once per Op; finish keeps to that through
    // Op::done.
    asio::post(executor_, [handler = std::move(handler_), failure = std::move(failure),
                           response = std::move(response)]() mutable {
      std::move(handler)(failure, std::move(response));
    });
  }

 private:
  Handler handler_;
  asio::any_io_executor executor_;
};

// What an execution context tells its clients when it is destroyed.
class LoopBound {
 public:
  virtual ~LoopBound() = default;
  // Lets go of everything the client holds of the context, which still exists but no longer
  // runs anything.
  virtual void loop_ended() noexcept = 0;
};

// Ends, when an execution context is destroyed, the clients still bound to it: a client
// nobody closed (its loop simply went away) gives back its connections, its libcurl handles and
// its timers then, instead of holding them for ever. Services shut down before any of the
// context's services is destroyed, so the client's I/O objects can still be let go.
class LoopClients final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit LoopClients(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  // Expired entries are pruned on each add, so clients created and destroyed over a long-lived
  // context do not pile up.
  void add(std::weak_ptr<LoopBound> client) {
    std::lock_guard lock(mutex_);
    std::erase_if(clients_, [](const std::weak_ptr<LoopBound>& c) { return c.expired(); });
    clients_.push_back(std::move(client));
  }

 private:
  // Live clients are locked under the mutex, which keeps them alive, but loop_ended runs after the
  // lock is dropped, so a client can call back into this registry without deadlocking.
  void shutdown() override {
    std::vector<std::shared_ptr<LoopBound>> live;
    {
      std::lock_guard lock(mutex_);
      for (const auto& client : clients_) {
        if (auto locked = client.lock()) live.push_back(std::move(locked));
      }
      clients_.clear();
    }
    for (const auto& client : live) client->loop_ended();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<LoopBound>> clients_;
};

asio::execution_context::id LoopClients::id;

}  // namespace

// Every asynchronous callback captures a weak pointer to the Impl, so it must be owned by a
// shared_ptr, as AsyncClient's constructor arranges.
class AsyncClient::Impl final : public LoopBound, public std::enable_shared_from_this<Impl> {
 public:
  Impl(asio::any_io_executor executor, AsyncClientOptions options)
      : executor_(std::move(executor)),
        options_(std::move(options)),
        timer_(std::in_place, executor_) {
    if (options_.limits.max_connections == 0) {
      throw InvalidOptionsError("The pool must allow at least one connection");
    }
    if (options_.max_redirects < 0) throw InvalidOptionsError("The redirect limit is negative");
    tls_ = detail::load_tls_material(options_.tls);
    detail::ensure_curl_initialised();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) throw std::bad_alloc();
    // Clamps a size_t limit to 2^30 so it fits libcurl's long options; SIZE_MAX, for example,
    // becomes 1073741824.
    auto limit = [](std::size_t n) {
      return static_cast<long>(std::min<std::size_t>(n, 1u << 30));
    };
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    // libcurl gets the raw pointer. close_now, which runs before the Impl is destroyed, cleans up
    // the multi handle, so the callbacks cannot outlive it.
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS,
                      limit(options_.limits.max_connections));
    // Zero leaves libcurl's own connection cache size in place; reuse is then turned off per
    // request in post through forbid_reuse.
    if (options_.limits.max_keepalive_connections > 0) {
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                        limit(options_.limits.max_keepalive_connections));
    }
  }

  ~Impl() override { close_now(); }

  // Asks the client's execution context to end the client if the context goes first.
  void bind_to_loop() {
    // This is called after construction, because weak_from_this is still empty inside the
    // constructor.
    asio::use_service<LoopClients>(asio::query(executor_, asio::execution::context))
        .add(weak_from_this());
  }

  // The timer is destroyed here while the context still exists; on_timer checks timer_ and does
  // nothing once it is gone.
  void loop_ended() noexcept override {
    close_now();
    timer_.reset();
    ended_.store(true, std::memory_order_release);
  }

  const asio::any_io_executor& executor() const noexcept { return executor_; }
  // multi_ doubles as the closed flag: close_now nulls it, and nothing sets it again.
  bool closed() const noexcept { return multi_ == nullptr; }
  bool ended() const noexcept { return ended_.load(std::memory_order_acquire); }

  // Runs the close here when the client's loop is stopped (no thread can be running its
  // handlers), else on that loop.
  asio::awaitable<void> close(std::shared_ptr<Impl> self) {
    auto caller = co_await asio::this_coro::executor;
    const auto* loop = executor_.target<asio::io_context::executor_type>();
    const bool stopped = loop != nullptr && loop->context().stopped();
    // Closing from another thread while the loop runs would race its handlers, so that case is
    // handed to the loop. Only an io_context executor can be seen to be stopped.
    if (caller == executor_ || stopped) {
      close_now();
      co_return;
    }
    // self keeps the Impl alive until the spawned coroutine has run.
    co_await asio::co_spawn(executor_, close_on_loop(std::move(self)), asio::use_awaitable);
  }

  // A coroutine that owns what it uses: a lambda's captures would not outlive the lambda.
  static asio::awaitable<void> close_on_loop(std::shared_ptr<Impl> self) {
    self->close_now();
    co_return;
  }

  void close_now() noexcept {
    if (multi_ == nullptr) return;
    CURLM* multi = multi_;
    // The queues are moved into locals and the members cleared before any Op is finished, so every
    // completion is issued while the client already holds nothing.
    std::deque<std::shared_ptr<Op>> waiting = std::move(waiting_);
    std::unordered_map<CURL*, std::shared_ptr<Op>> active = std::move(active_);
    waiting_.clear();
    active_.clear();
    // Each easy handle is detached from the multi handle before finish destroys the Transfer that
    // owns it.
    for (auto& [easy, op] : active) curl_multi_remove_handle(multi, easy);
    auto closed = [] {
      return std::make_exception_ptr(ClientClosedError("The HTTP client was closed"));
    };
    for (auto& op : waiting) finish(*op, closed());
    for (auto& [easy, op] : active) finish(*op, closed());
    active.clear();  // easy handles go before the multi handle
    curl_multi_cleanup(multi);
    multi_ = nullptr;
    asio::error_code ignored;
    if (timer_) timer_->cancel(ignored);
    // Descriptors left after cleanup are released, not closed, and their pending waits are
    // cancelled.
    for (auto& [fd, socket] : sockets_) forget(*socket);
    sockets_.clear();
  }

  // This runs on executor_, as AsyncClient::post arranges, because it touches the queues without a
  // lock.
  asio::awaitable<Response> post(std::string url, nlohmann::ordered_json json, Headers headers,
                                 Clock::time_point started) {
    if (closed()) throw ClientClosedError("The HTTP client was closed");
    auto op = std::make_shared<Op>(executor_);
    op->plan = detail::plan_request(url, json, headers);
    op->plan.connect_timeout = options_.timeout.connect;
    op->plan.read_timeout = options_.timeout.read;
    op->plan.write_timeout = options_.timeout.write;
    op->plan.follow_redirects = options_.follow_redirects;
    op->plan.max_redirects = options_.max_redirects;
    const auto expiry =
        std::chrono::duration_cast<std::chrono::seconds>(options_.limits.keepalive_expiry);
    op->plan.keepalive_seconds = static_cast<long>(expiry.count());
    // Reuse is forbidden when the expiry truncates to zero seconds: a keepalive_expiry of 500 ms
    // gives 0, so each connection is closed after use.
    op->plan.forbid_reuse = expiry.count() <= 0 || options_.limits.max_keepalive_connections == 0;
    op->plan.tls = &tls_;
    // The deadline counts from when AsyncClient::post was called, before any hop to the client's
    // executor.
    if (options_.deadline) op->plan.deadline = started + *options_.deadline;
    op->plan.max_response_bytes = options_.max_response_bytes;
    auto self = shared_from_this();
    // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries
    // (and their captures) twice.
    auto initiation = [self, op](auto handler) { self->submit(op, std::move(handler)); };
    // async_initiate passes submit a handler that resumes this coroutine with (exception_ptr,
    // Response); use_awaitable rethrows a non-null exception_ptr here.
    Response response = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                                      void(std::exception_ptr, Response)>(
        initiation, asio::use_awaitable);
    co_return response;
  }

 private:
  // One request's state, shared by the queues and the callbacks. done makes finish idempotent, so
  // an Op ends once, whichever of completion, abort, timeout or close reaches it first.
  struct Op {
    explicit Op(const asio::any_io_executor& executor) : timer(executor) {}
    detail::RequestPlan plan;
    std::unique_ptr<detail::Transfer> transfer;
    std::unique_ptr<Completion> completion;
    asio::steady_timer timer;  // the pool wait, then the read and write limits and the deadline
    bool done = false;
  };

  // wanted holds libcurl's latest CURL_POLL mask; reading and writing mark a wait in progress, so
  // watch never starts a second one; removed stops waits that were already queued.
  struct Socket {
    Socket(const asio::any_io_executor& executor, curl_socket_t s)
        : fd(s), descriptor(executor, s) {}
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool removed = false;
  };

  template <class Handler>
  void submit(const std::shared_ptr<Op>& op, Handler handler) {
    auto completion = std::make_unique<CompletionFor<Handler>>(std::move(handler), executor_);
    auto slot = completion->cancellation_slot();
    op->completion = std::move(completion);
    // Cancellation is wired only when the awaiting side has connected a slot.
    if (slot.is_connected()) {
      std::weak_ptr<Impl> weak_self = weak_from_this();
      std::weak_ptr<Op> weak_op = op;
      slot.assign([weak_self, weak_op, executor = executor_](asio::cancellation_type) {
        // Posted: the slot's handler is destroyed when the operation completes.
        asio::post(executor, [weak_self, weak_op] {
          auto self = weak_self.lock();
          auto cancelled = weak_op.lock();
          if (self && cancelled) {
            self->abort(cancelled, std::make_exception_ptr(nubo_core::CancelledError()));
          }
        });
      });
    }
    // A closed client still goes through finish, so the handler is completed with an error instead
    // of being dropped.
    if (closed()) {
      finish(*op, std::make_exception_ptr(ClientClosedError("The HTTP client was closed")));
    } else if (active_.size() < options_.limits.max_connections) {
      start(op);
    } else {
      waiting_.push_back(op);
      // The timer fires at whichever comes first. With a 5 s pool timeout and a deadline 2 s away,
      // it fires at the deadline and reports DeadlineExceededError.
      const Clock::time_point pool_limit = Clock::now() + options_.timeout.pool;
      const bool deadline_first = op->plan.deadline && *op->plan.deadline < pool_limit;
      op->timer.expires_at(deadline_first ? *op->plan.deadline : pool_limit);
      std::weak_ptr<Impl> weak_self = weak_from_this();
      std::weak_ptr<Op> weak_op = op;
      op->timer.async_wait([weak_self, weak_op, deadline_first](const asio::error_code& ec) {
        if (ec) return;
        auto self = weak_self.lock();
        auto waited = weak_op.lock();
        // A transfer means the Op has already started: this is a stale expiry that was queued
        // before start cancelled the timer.
        if (!self || !waited || waited->transfer) return;
        self->abort(waited, deadline_first ? std::make_exception_ptr(DeadlineExceededError(
                                                 "The request did not end within its deadline"))
                                           : std::make_exception_ptr(PoolTimeoutError(
                                                 "No connection of the pool became free in time")));
      });
    }
  }

  void start(const std::shared_ptr<Op>& op) {
    asio::error_code ignored;
    // The pool-wait timer is cancelled before watch_activity reuses it.
    op->timer.cancel(ignored);
    try {
      op->transfer = std::make_unique<detail::Transfer>(op->plan);
      CURL* easy = op->transfer->easy();
      // libcurl calls on_close_socket, which makes the reactor forget the descriptor before it is
      // closed.
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
      curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        throw TransportError("libcurl refused the transfer");
      }
      active_.emplace(easy, op);
    } catch (...) {
      finish(*op, std::current_exception());
      return;
    }
    watch_activity(op);
  }

  // Checks the read and write limits and the deadline of an active transfer when they could
  // next run out. While connecting no inactivity limit runs yet, but one starts as soon as the
  // request goes out, with no event of its own: the check comes back within the shorter limit
  // so that a silent server is caught by it and not only by the deadline.
  void watch_activity(const std::shared_ptr<Op>& op) {
    // At least Timeout(1), so a zero limit cannot keep rearming the timer for the present instant.
    const Timeout shorter =
        std::max(Timeout(1), std::min(options_.timeout.read, options_.timeout.write));
    Clock::time_point next = Clock::now() + shorter;
    if (const auto deadline = op->transfer->next_deadline()) next = std::min(next, *deadline);
    op->timer.expires_at(next);
    std::weak_ptr<Impl> weak_self = weak_from_this();
    std::weak_ptr<Op> weak_op = op;
    op->timer.async_wait([weak_self, weak_op](const asio::error_code& ec) {
      if (ec) return;
      auto self = weak_self.lock();
      auto watched = weak_op.lock();
      if (!self || !watched || watched->done) return;
      // When a limit has run out, the Transfer picks the error that describes it; otherwise the
      // check is rearmed.
      if (watched->transfer->check_deadlines(Clock::now())) {
        self->abort(watched, watched->transfer->failure_for(CURLE_OK));
      } else {
        self->watch_activity(watched);
      }
    });
  }

  // Ends `op` with `failure`, wherever it is: waiting for a connection or in flight.
  void abort(const std::shared_ptr<Op>& op, std::exception_ptr failure) {
    if (op->done) return;
    if (op->transfer) {
      CURL* easy = op->transfer->easy();
      // The handle is removed from the multi handle only if the Op was still active, so a transfer
      // that already finished is not removed twice.
      if (active_.erase(easy) > 0) curl_multi_remove_handle(multi_, easy);
    } else {
      std::erase(waiting_, op);
    }
    finish(*op, std::move(failure));
    // The aborted Op may have freed a connection slot for a waiting one.
    start_waiting();
  }

  void finish(Op& op, std::exception_ptr failure) noexcept {
    if (op.done) return;
    op.done = true;
    asio::error_code ignored;
    op.timer.cancel(ignored);
    Response response;
    // A response is taken only when the transfer succeeded; on failure the caller gets an empty
    // Response with the exception.
    if (!failure && op.transfer) response = op.transfer->take_response();
    op.transfer.reset();
    if (op.completion) op.completion->complete(std::move(failure), std::move(response));
    op.completion.reset();
  }

  void start_waiting() {
    // Waiting Ops start in the order they arrived, as long as slots are free.
    while (!closed() && !waiting_.empty() && active_.size() < options_.limits.max_connections) {
      std::shared_ptr<Op> next = std::move(waiting_.front());
      waiting_.pop_front();
      start(next);
    }
  }

  void drain_finished() {
    int queued = 0;
    while (!closed()) {
      CURLMsg* message = curl_multi_info_read(multi_, &queued);
      if (message == nullptr) break;
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;
      auto found = active_.find(easy);
      // Handles no longer in active_, such as aborted ones, are skipped.
      if (found == active_.end()) continue;
      // The Op is moved out before the entry is erased, so it stays alive through finish.
      std::shared_ptr<Op> op = std::move(found->second);
      active_.erase(found);
      curl_multi_remove_handle(multi_, easy);
      finish(*op, op->transfer->failure_for(result));
    }
    // Finished transfers may have freed slots for waiting Ops.
    start_waiting();
  }

  void act(curl_socket_t fd, int events) {
    if (closed()) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    drain_finished();
  }

  void watch(const std::shared_ptr<Socket>& socket) {
    std::weak_ptr<Impl> weak_self = weak_from_this();
    // Reading and writing get separate waits. Each wait runs libcurl's action, then rearms through
    // watch unless the socket was removed meanwhile.
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                    [weak_self, socket](const asio::error_code& ec) {
                                      socket->reading = false;
                                      auto self = weak_self.lock();
                                      if (ec || !self || socket->removed) return;
                                      if (socket->wanted & CURL_POLL_IN) {
                                        self->act(socket->fd, CURL_CSELECT_IN);
                                      }
                                      if (!socket->removed) self->watch(socket);
                                    });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                    [weak_self, socket](const asio::error_code& ec) {
                                      socket->writing = false;
                                      auto self = weak_self.lock();
                                      if (ec || !self || socket->removed) return;
                                      if (socket->wanted & CURL_POLL_OUT) {
                                        self->act(socket->fd, CURL_CSELECT_OUT);
                                      }
                                      if (!socket->removed) self->watch(socket);
                                    });
    }
  }

  void forget(Socket& socket) noexcept {
    socket.removed = true;
    asio::error_code ignored;
    socket.descriptor.cancel(ignored);
    // The descriptor is released, not closed: asio lets go of it, and libcurl closes it.
    socket.descriptor.release();  // libcurl owns and closes the descriptor
  }

  void forget(curl_socket_t fd) noexcept {
    auto found = sockets_.find(fd);
    if (found == sockets_.end()) return;
    forget(*found->second);
    sockets_.erase(found);
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* self_ptr, void*) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (what == CURL_POLL_REMOVE) {
      self->forget(fd);
      return 0;
    }
    try {
      // operator[] creates the entry the first time libcurl names this descriptor.
      std::shared_ptr<Socket>& socket = self->sockets_[fd];
      if (!socket) socket = std::make_shared<Socket>(self->executor_, fd);
      // Computed before wanted is overwritten, so only a change from not reading to reading
      // counts.
      const bool newly_reading = (what & CURL_POLL_IN) && !(socket->wanted & CURL_POLL_IN);
      socket->wanted = what;
      self->watch(socket);
      if (newly_reading) {
        // The reactor reports readiness by edges: data that arrived while only writing was of
        // interest raised no event that a new read wait would see. One read attempt settles it.
        std::weak_ptr<Impl> weak_self = self->weak_from_this();
        asio::post(self->executor_, [weak_self, socket] {
          auto locked = weak_self.lock();
          if (locked && !socket->removed && (socket->wanted & CURL_POLL_IN)) {
            locked->act(socket->fd, CURL_CSELECT_IN);
          }
        });
      }
    } catch (...) {
      // If the bookkeeping fails, the entry is dropped and -1 reports the failure to libcurl.
      self->sockets_.erase(fd);
      return -1;
    }
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    if (!self->timer_) return 0;
    asio::error_code ignored;
    // A negative timeout means libcurl wants no timer.
    if (timeout_ms < 0) {
      self->timer_->cancel(ignored);
      return 0;
    }
    // Even a zero timeout goes through the wait, so libcurl's action always runs from the loop and
    // never from inside this callback.
    self->timer_->expires_after(std::chrono::milliseconds(timeout_ms));
    std::weak_ptr<Impl> weak_self = self->weak_from_this();
    self->timer_->async_wait([weak_self](const asio::error_code& ec) {
      if (ec) return;
      if (auto locked = weak_self.lock()) locked->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  // The reactor must let go of a descriptor before it is closed, or a later descriptor with
  // the same number would inherit its registration.
  static int on_close_socket(void* self_ptr, curl_socket_t fd) {
    static_cast<Impl*>(self_ptr)->forget(fd);
    // The descriptor is forgotten first and only then closed.
    return ::close(fd);
  }

  asio::any_io_executor executor_;
  AsyncClientOptions options_;
  detail::TlsMaterial tls_;
  CURLM* multi_ = nullptr;
  std::optional<asio::steady_timer> timer_;  // libcurl's timer; gone once the loop has ended
  std::atomic<bool> ended_{false};
  std::deque<std::shared_ptr<Op>> waiting_;
  std::unordered_map<CURL*, std::shared_ptr<Op>> active_;
  // Keyed by descriptor number. Each entry is removed on CURL_POLL_REMOVE or when libcurl closes
  // the socket, so a reused number gets a fresh entry.
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
};

AsyncClient::AsyncClient(asio::any_io_executor executor, AsyncClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(executor), std::move(options))) {
  impl_->bind_to_loop();
}
AsyncClient::AsyncClient(AsyncClient&&) noexcept = default;
AsyncClient& AsyncClient::operator=(AsyncClient&&) noexcept = default;
// A moved-from client has no Impl. Otherwise the Impl is closed at once on the destroying thread,
// not on its loop.
AsyncClient::~AsyncClient() {
  if (impl_) impl_->close_now();
}

const asio::any_io_executor& AsyncClient::get_executor() const noexcept {
  // A moved-from client returns this empty executor.
  static const asio::any_io_executor none;
  return impl_ ? impl_->executor() : none;
}

asio::awaitable<Response> AsyncClient::post(std::string url, nlohmann::ordered_json json,
                                            Headers headers) {
  // The copy keeps the Impl alive while the coroutine is suspended, even if the AsyncClient is
  // moved or destroyed meanwhile.
  std::shared_ptr<Impl> impl = impl_;
  if (!impl) throw ClientClosedError("The HTTP client was closed");
  // Taken before any hop, so time spent reaching the client's executor counts toward the deadline.
  const Clock::time_point started = Clock::now();
  auto caller = co_await asio::this_coro::executor;
  // On the client's own executor the request runs directly; otherwise it is spawned there and
  // awaited.
  if (caller == impl->executor()) {
    Response response =
        co_await impl->post(std::move(url), std::move(json), std::move(headers), started);
    co_return response;
  }
  Response response = co_await asio::co_spawn(
      impl->executor(), impl->post(std::move(url), std::move(json), std::move(headers), started),
      asio::use_awaitable);
  co_return response;
}

asio::awaitable<void> AsyncClient::close() {
  std::shared_ptr<Impl> impl = impl_;
  if (!impl) co_return;
  co_await impl->close(impl);
}

bool AsyncClient::is_closed() const noexcept { return !impl_ || impl_->closed(); }

bool AsyncClient::loop_ended() const noexcept { return impl_ && impl_->ended(); }

}  // namespace nubo_http
