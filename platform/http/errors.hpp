// The failures of the HTTP clients, one class per kind, each with a stable type name (the class
// name, returned by type_name()) for diagnostics.
//
//   HttpError                  root of every transport failure of both clients
//   +-- TimeoutError           a time-out
//   |   +-- ConnectTimeoutError    no connection (TCP and TLS handshake) within the connect limit
//   |   +-- ReadTimeoutError       no response byte within the read limit
//   |   +-- WriteTimeoutError      the request could not be sent within the write limit
//   |   +-- PoolTimeoutError       no free connection of the pool within the pool limit
//   |   +-- DeadlineExceededError  the whole request did not end within its deadline
//   +-- ConnectionError        the server cannot be reached or dropped the connection
//   |   +-- TlsError               TLS handshake or verification failed, or the peer refused us
//   +-- HttpStatusError        the final response has an error status (raise_for_status)
//   +-- InvalidJsonError       the response body is not JSON (Response::json)
//   +-- ResponseTooLargeError  a response body larger than allowed, or response headers larger
//   |                          than the client takes (refused, not read further)
//   +-- TooManyRedirectsError  more redirects than allowed
//   +-- UnsafeRedirectError    a redirect leaves the request's origin (refused, never followed)
//   +-- InvalidHeaderError     a request header that cannot be written safely (refused)
//   +-- InvalidUrlError        a URL that is not an absolute http or https URL
//   +-- InvalidBodyError       a request body that cannot be encoded as UTF-8 JSON
//   +-- TransportError         any other failure of the transfer
//
//   TlsFileError               a TLS file given to a client cannot be used (raised when the
//   +-- TlsFileReadError           client or request is set up): the file cannot be read
//   +-- TlsFileContentError        the file holds no usable certificate, key or CA certificate
//   TooManyOpenFilesError      the process or the system has no file descriptor left for a TLS
//                              file or a connection
//   ClientClosedError          a request on a client that was closed
//   InvalidOptionsError        incoherent client options (a certificate without its key, ...)
//
// Messages are fixed texts of this library: never a URL, a header, a body or libcurl's error
// buffer. Errors are immutable values, safe to copy and share between threads.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http/response.hpp"
#include "platform/nubo_core/exceptions.hpp"

namespace nubo_http {

namespace detail {

// A std::exception category with a declared type name.
template <class Category>
class NamedCategoryError : public Category, public nubo_core::NamedError {
 public:
  explicit NamedCategoryError(const std::string& message) : Category(message) {}
};

}  // namespace detail

// Declares a concrete error class `Name` deriving from `Parent`, whose type name is "Name".
#define NUBO_HTTP_DECLARE_ERROR(Name, Parent)                              \
  class Name : public Parent {                                             \
   public:                                                                 \
    using Parent::Parent;                                                  \
    std::string_view type_name() const noexcept override { return #Name; } \
  }

// Root of the transport failures of both clients.
class HttpError : public detail::NamedCategoryError<std::runtime_error> {
 public:
  explicit HttpError(const std::string& message) : NamedCategoryError(message) {}
  std::string_view type_name() const noexcept override { return "HttpError"; }
};

NUBO_HTTP_DECLARE_ERROR(TimeoutError, HttpError);
NUBO_HTTP_DECLARE_ERROR(ConnectTimeoutError, TimeoutError);
NUBO_HTTP_DECLARE_ERROR(ReadTimeoutError, TimeoutError);
NUBO_HTTP_DECLARE_ERROR(WriteTimeoutError, TimeoutError);
NUBO_HTTP_DECLARE_ERROR(PoolTimeoutError, TimeoutError);
NUBO_HTTP_DECLARE_ERROR(DeadlineExceededError, TimeoutError);
NUBO_HTTP_DECLARE_ERROR(ConnectionError, HttpError);
NUBO_HTTP_DECLARE_ERROR(TlsError, ConnectionError);
NUBO_HTTP_DECLARE_ERROR(InvalidJsonError, HttpError);
NUBO_HTTP_DECLARE_ERROR(ResponseTooLargeError, HttpError);
NUBO_HTTP_DECLARE_ERROR(TooManyRedirectsError, HttpError);
NUBO_HTTP_DECLARE_ERROR(UnsafeRedirectError, HttpError);
NUBO_HTTP_DECLARE_ERROR(InvalidHeaderError, HttpError);
NUBO_HTTP_DECLARE_ERROR(InvalidUrlError, HttpError);
NUBO_HTTP_DECLARE_ERROR(InvalidBodyError, HttpError);
NUBO_HTTP_DECLARE_ERROR(TransportError, HttpError);

// The final response of a request has an error status. Holds that response (status, headers
// and body); response() is null only for an error built without one.
class HttpStatusError : public HttpError {
 public:
  // Builds the error for `response` (may be null).
  HttpStatusError(const std::string& message, std::shared_ptr<const Response> response)
      : HttpError(message), response_(std::move(response)) {}
  std::string_view type_name() const noexcept override { return "HttpStatusError"; }

  // Returns the response that failed the status check, or null.
  const Response* response() const noexcept { return response_.get(); }

 private:
  std::shared_ptr<const Response> response_;
};

// A TLS file (CA file, client certificate or key) cannot be used. Raised when an asynchronous
// client is made, or when a synchronous request is set up, before anything is sent.
class TlsFileError : public detail::NamedCategoryError<std::runtime_error> {
 public:
  explicit TlsFileError(const std::string& message) : NamedCategoryError(message) {}
  std::string_view type_name() const noexcept override { return "TlsFileError"; }
};

NUBO_HTTP_DECLARE_ERROR(TlsFileReadError, TlsFileError);
NUBO_HTTP_DECLARE_ERROR(TlsFileContentError, TlsFileError);

// No file descriptor is left (EMFILE or ENFILE) to read a TLS file or open a connection: a limit
// of this process or system, not a fault of the server or of the file.
class TooManyOpenFilesError : public detail::NamedCategoryError<std::runtime_error> {
 public:
  explicit TooManyOpenFilesError(const std::string& message) : NamedCategoryError(message) {}
  std::string_view type_name() const noexcept override { return "TooManyOpenFilesError"; }
};

// A request was made on, or was in flight when, its asynchronous client was closed.
class ClientClosedError : public detail::NamedCategoryError<std::runtime_error> {
 public:
  explicit ClientClosedError(const std::string& message) : NamedCategoryError(message) {}
  std::string_view type_name() const noexcept override { return "ClientClosedError"; }
};

// Client options that cannot work together, such as a client certificate without its key.
class InvalidOptionsError : public detail::NamedCategoryError<std::invalid_argument> {
 public:
  explicit InvalidOptionsError(const std::string& message) : NamedCategoryError(message) {}
  std::string_view type_name() const noexcept override { return "InvalidOptionsError"; }
};

#undef NUBO_HTTP_DECLARE_ERROR

}  // namespace nubo_http
