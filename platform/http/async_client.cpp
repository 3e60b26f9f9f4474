#include "platform/http/async_client.hpp"

namespace nubo_http {

class AsyncClient::Impl {
 public:
  explicit Impl(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::any_io_executor executor_;
  bool closed_ = false;
};

AsyncClient::AsyncClient(asio::any_io_executor executor, AsyncClientOptions)
    : impl_(std::make_shared<Impl>(std::move(executor))) {}
AsyncClient::AsyncClient(AsyncClient&&) noexcept = default;
AsyncClient& AsyncClient::operator=(AsyncClient&&) noexcept = default;
AsyncClient::~AsyncClient() = default;

const asio::any_io_executor& AsyncClient::get_executor() const noexcept { return impl_->executor_; }

asio::awaitable<Response> AsyncClient::post(std::string, nlohmann::ordered_json, Headers) {
  throw TransportError("The HTTP client is not available yet");
  co_return Response();
}

asio::awaitable<void> AsyncClient::close() {
  impl_->closed_ = true;
  co_return;
}

bool AsyncClient::is_closed() const noexcept { return impl_->closed_; }

}  // namespace nubo_http
