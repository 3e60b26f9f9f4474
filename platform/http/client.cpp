#include "platform/http/client.hpp"

#include <algorithm>
#include <memory>

#include "platform/http/detail/curl_transfer.hpp"

namespace nubo_http {

namespace {

struct MultiDeleter {
  void operator()(CURLM* m) const noexcept { curl_multi_cleanup(m); }
};

}  // namespace

Response post(const PostRequest& request) {
  const auto started = detail::Transfer::Clock::now();
  detail::ensure_curl_initialised();
  if (request.max_redirects < 0) throw InvalidOptionsError("The redirect limit is negative");
  detail::RequestPlan plan = detail::plan_request(request.url, request.json, request.headers);
  const detail::TlsMaterial tls = detail::load_tls_material(request.tls);
  plan.connect_timeout = request.timeout;
  plan.read_timeout = request.timeout;
  plan.write_timeout = request.timeout;
  plan.follow_redirects = request.follow_redirects;
  plan.max_redirects = request.max_redirects;
  plan.tls = &tls;
  if (request.deadline) plan.deadline = started + *request.deadline;
  plan.max_response_bytes = request.max_response_bytes;

  // A private multi handle per call drives the one easy handle, so that the read and write
  // limits (time between bytes) and the deadline hold to the millisecond and are told apart;
  // libcurl alone offers only a total limit or a speed limit in whole seconds. Nothing is shared
  // with any other call.
  detail::Transfer transfer(plan);
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) throw std::bad_alloc();
  if (curl_multi_add_handle(multi.get(), transfer.easy()) != CURLM_OK) {
    throw TransportError("libcurl refused the transfer");
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), transfer.easy()};

  CURLcode result = CURLE_OK;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      throw TransportError("libcurl failed to drive the transfer");
    }
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (transfer.check_deadlines(detail::Transfer::Clock::now())) break;

    long wait_ms = -1;
    curl_multi_timeout(multi.get(), &wait_ms);
    if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
    if (auto deadline = transfer.next_deadline()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*deadline - detail::Transfer::Clock::now());
      wait_ms = std::clamp<long>(static_cast<long>(left.count()), 0L, wait_ms);
    }
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) {
      throw TransportError("libcurl failed to wait for the transfer");
    }
  }
  if (std::exception_ptr failure = transfer.failure_for(result)) std::rethrow_exception(failure);
  return transfer.take_response();
}

}  // namespace nubo_http
