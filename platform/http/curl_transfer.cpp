#include "platform/http/detail/curl_transfer.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

namespace nubo_http::detail {

namespace {

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
           return low(x) == low(y);
         });
}

bool out_of_descriptors(int error) noexcept { return error == EMFILE || error == ENFILE; }

ResponseTooLargeError head_too_large() {
  return ResponseTooLargeError("The response headers are larger than allowed");
}

TooManyOpenFilesError no_descriptor_left() {
  return TooManyOpenFilesError("No file descriptor is left for the request");
}

// Reads a whole file. A path that cannot be opened or read, or names a directory, is a
// TlsFileReadError; running out of descriptors is said as such, since no file is at fault.
std::string read_file(const std::string& path, const char* what) {
  const auto unreadable = [what] {
    return TlsFileReadError(std::string("The ") + what + " file cannot be read");
  };
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (out_of_descriptors(errno)) throw no_descriptor_left();
    throw unreadable();
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) throw unreadable();
  std::string data;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      throw unreadable();
    }
  }
}

struct BioDeleter {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

BioPtr memory_bio(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::bad_alloc();
  return bio;
}

// Declines every pass phrase prompt: an encrypted key is not usable here, and the TLS library
// must never wait on a terminal.
int no_passphrase(char*, int, int, void*) { return 0; }

// Returns the certificates in `pem`; the first is the leaf of a client certificate file.
std::vector<X509Ptr> read_certificates(const std::string& pem) {
  std::vector<X509Ptr> out;
  BioPtr bio = memory_bio(pem);
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, no_passphrase, nullptr)) {
    out.emplace_back(cert);
  }
  ERR_clear_error();  // the end of the file reads as an error
  return out;
}

// The TLS library's per-connection slot that marks a connection whose server asked for a client
// certificate during the handshake; -1 when no slot could be had.
int certificate_request_slot() {
  static const int slot = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

void on_tls_message(int write_p, int /*version*/, int content_type, const void* buf,
                    std::size_t len, SSL* ssl, void* /*arg*/) {
  if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
      static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CERTIFICATE_REQUEST &&
      certificate_request_slot() >= 0) {
    static char requested = 1;
    SSL_set_ex_data(ssl, certificate_request_slot(), &requested);
  }
}

}  // namespace

void ensure_curl_initialised() {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) throw TransportError("libcurl could not be initialised");
}

TlsMaterial load_tls_material(const TlsOptions& options) {
  const bool cert = !options.client_cert_file.empty();
  const bool key = !options.client_key_file.empty();
  if (cert != key) {
    throw InvalidOptionsError(cert ? "A client certificate needs its private key"
                                   : "A client private key needs its certificate");
  }
  TlsMaterial material;
  if (!options.ca_file.empty()) {
    material.ca_pem = read_file(options.ca_file, "CA");
    if (read_certificates(material.ca_pem).empty()) {
      throw TlsFileContentError("The CA file holds no certificate");
    }
  }
  if (cert) {
    material.client_cert_pem = read_file(options.client_cert_file, "client certificate");
    material.client_key_pem = read_file(options.client_key_file, "client key");
    std::vector<X509Ptr> chain = read_certificates(material.client_cert_pem);
    if (chain.empty())
      throw TlsFileContentError("The client certificate file holds no certificate");
    BioPtr bio = memory_bio(material.client_key_pem);
    KeyPtr private_key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
    ERR_clear_error();
    if (!private_key) throw TlsFileContentError("The client key file holds no usable private key");
    if (X509_check_private_key(chain.front().get(), private_key.get()) != 1) {
      ERR_clear_error();
      throw TlsFileContentError("The client key does not belong to the client certificate");
    }
  }
  return material;
}

bool Origin::operator==(const Origin& other) const noexcept {
  return iequals(scheme, other.scheme) && iequals(host, other.host) && port == other.port;
}

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) {
    throw InvalidUrlError("The URL is not an absolute http or https URL");
  }
  std::string out(value);
  curl_free(value);
  return out;
}

Origin origin_of_handle(CURLU* url) {
  Origin origin{url_part(url, CURLUPART_SCHEME, 0), url_part(url, CURLUPART_HOST, 0),
                url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (!iequals(origin.scheme, "http") && !iequals(origin.scheme, "https")) {
    throw InvalidUrlError("The URL is not an absolute http or https URL");
  }
  return origin;
}

// A header name must be a token of RFC 9110, so it cannot end the line, split into two fields
// or merge into its value.
bool is_token_char(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

void check_header(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      })) {
    throw InvalidHeaderError("A request header name is not a valid token");
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    throw InvalidHeaderError("A request header value holds CR, LF or NUL");
  }
}

curl_slist* append(curl_slist* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list, line.c_str());
  if (grown == nullptr) {
    curl_slist_free_all(list);
    throw std::bad_alloc();
  }
  return grown;
}

}  // namespace

Origin origin_of(const std::string& url) {
  UrlPtr handle(curl_url());
  if (!handle) throw std::bad_alloc();
  if (url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos ||
      curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw InvalidUrlError("The URL is not an absolute http or https URL");
  }
  return origin_of_handle(handle.get());
}

RequestPlan plan_request(const std::string& url, const nlohmann::ordered_json& json,
                         const Headers& headers) {
  RequestPlan plan;
  plan.origin = origin_of(url);
  plan.url = url;
  try {
    plan.body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    throw InvalidBodyError("The request body is not valid UTF-8");
  }
  bool content_type = false;
  for (const auto& [name, value] : headers) {
    check_header(name, value);
    content_type = content_type || iequals(name, "Content-Type");
  }
  curl_slist* list = nullptr;
  // No "Expect: 100-continue" round trip before the body, whatever its size.
  list = append(list, "Expect:");
  if (!content_type) list = append(list, "Content-Type: application/json");
  for (const auto& [name, value] : headers) {
    // libcurl reads "Name:" as "remove the header"; "Name;" sends it with an empty value.
    list = append(list, value.empty() ? name + ";" : name + ": " + value);
  }
  plan.headers.reset(list, curl_slist_free_all);
  return plan;
}

Transfer::Transfer(const RequestPlan& plan) : plan_(plan) {
  ensure_curl_initialised();
  easy_ = curl_easy_init();
  if (easy_ == nullptr) throw std::bad_alloc();
  auto set = [this](CURLoption option, auto value) {
    if (curl_easy_setopt(easy_, option, value) != CURLE_OK) {
      throw TransportError("libcurl refused a transfer option");
    }
  };
  set(CURLOPT_URL, plan.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, plan.body.c_str());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
  set(CURLOPT_HTTPHEADER, plan.headers.get());
  set(CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::max<Timeout::rep>(1, plan.connect_timeout.count())));
  set(CURLOPT_FOLLOWLOCATION, plan.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, plan.max_redirects);
  if (plan.keepalive_seconds > 0) set(CURLOPT_MAXAGE_CONN, plan.keepalive_seconds);
  if (plan.forbid_reuse) set(CURLOPT_FORBID_REUSE, 1L);

  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (plan.tls != nullptr && !plan.tls->ca_pem.empty()) {
    // The given CA file is the only trust store: no bundle file, no certificate directory.
    curl_blob ca{const_cast<char*>(plan.tls->ca_pem.data()), plan.tls->ca_pem.size(),
                 CURL_BLOB_COPY};
    set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &ca);
  }
  if (plan.tls != nullptr && !plan.tls->client_cert_pem.empty()) {
    curl_blob cert{const_cast<char*>(plan.tls->client_cert_pem.data()),
                   plan.tls->client_cert_pem.size(), CURL_BLOB_COPY};
    curl_blob key{const_cast<char*>(plan.tls->client_key_pem.data()),
                  plan.tls->client_key_pem.size(), CURL_BLOB_COPY};
    set(CURLOPT_SSLCERTTYPE, "PEM");
    set(CURLOPT_SSLCERT_BLOB, &cert);
    set(CURLOPT_SSLKEYTYPE, "PEM");
    set(CURLOPT_SSLKEY_BLOB, &key);
  }

  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  set(CURLOPT_XFERINFODATA, this);
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  set(CURLOPT_PREREQDATA, this);
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, this);
  // Only to tell a refused client certificate from a dropped connection; a TLS library without
  // this hook just loses that distinction.
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_tls_context);
  set(CURLOPT_PRIVATE, this);
}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  std::memset(error_buffer_, 0, sizeof error_buffer_);
}

std::optional<Transfer::Clock::time_point> Transfer::next_deadline() const noexcept {
  const std::optional<Clock::time_point> inactivity = inactivity_deadline();
  if (!plan_.deadline) return inactivity;
  if (!inactivity) return plan_.deadline;
  return std::min(*inactivity, *plan_.deadline);
}

std::optional<Transfer::Clock::time_point> Transfer::inactivity_deadline() const noexcept {
  switch (phase_) {
    case Phase::kConnecting:
      return std::nullopt;
    case Phase::kSending:
      return last_activity_ + plan_.write_timeout;
    case Phase::kReceiving:
      return last_activity_ + plan_.read_timeout;
  }
  return std::nullopt;
}

bool Transfer::check_deadlines(Clock::time_point now) {
  if (plan_.deadline && now >= *plan_.deadline) {
    fail(std::make_exception_ptr(
        DeadlineExceededError("The request did not end within its deadline")));
    return true;
  }
  const std::optional<Clock::time_point> deadline = inactivity_deadline();
  if (!deadline || now < *deadline) return false;
  if (phase_ == Phase::kSending) {
    fail(std::make_exception_ptr(WriteTimeoutError("Sending the request timed out")));
  } else {
    fail(std::make_exception_ptr(ReadTimeoutError("Reading the response timed out")));
  }
  return true;
}

void Transfer::fail(std::exception_ptr failure) noexcept {
  if (!failure_) failure_ = std::move(failure);
}

int Transfer::on_connected(void* self, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(self);
  t->phase_ = t->plan_.body.empty() ? Phase::kReceiving : Phase::kSending;
  t->last_up_ = 0;
  t->last_down_ = 0;
  t->answered_ = false;
  t->head_ended_ = false;
  t->touch();
  // The mark is read and cleared here, once the handshake is over: a later transfer reusing the
  // connection did not see that request.
  t->client_certificate_requested_ = false;
  curl_tlssessioninfo* info = nullptr;
  if (certificate_request_slot() >= 0 &&
      curl_easy_getinfo(t->easy_, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK && info != nullptr &&
      info->backend == CURLSSLBACKEND_OPENSSL && info->internals != nullptr) {
    SSL* ssl = static_cast<SSL*>(info->internals);
    t->client_certificate_requested_ = SSL_get_ex_data(ssl, certificate_request_slot()) != nullptr;
    SSL_set_ex_data(ssl, certificate_request_slot(), nullptr);
  }
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype /*purpose*/,
                                       struct curl_sockaddr* address) {
  const curl_socket_t fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd == CURL_SOCKET_BAD && out_of_descriptors(errno)) {
    try {
      static_cast<Transfer*>(self)->fail(std::make_exception_ptr(no_descriptor_left()));
    } catch (...) {  // NOLINT(bugprone-empty-catch): libcurl reports the failed connect anyway
    }
  }
  return fd;
}

CURLcode Transfer::on_tls_context(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(ssl_ctx), &on_tls_message);
  return CURLE_OK;
}

bool Transfer::client_certificate_refused() const noexcept {
  return client_certificate_requested_ && !answered_;
}

bool Transfer::announced_body_too_large() const {
  std::optional<std::string> length;
  for (const auto& [name, value] : headers_) {
    if (iequals(name, "Content-Length")) length = value;
  }
  if (!length || length->empty()) return false;
  std::size_t announced = 0;
  for (char c : *length) {
    if (c < '0' || c > '9') return false;  // libcurl refuses a malformed length itself
    const auto digit = static_cast<std::size_t>(c - '0');
    if (announced > (std::numeric_limits<std::size_t>::max() - digit) / 10) return true;
    announced = announced * 10 + digit;
  }
  return announced > plan_.max_response_bytes;
}

int Transfer::on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(self);
  if (t->failure_) return 1;  // a refused redirect or a time-out: stop here
  if (ulnow != t->last_up_ || dlnow != t->last_down_) {
    t->last_up_ = ulnow;
    t->last_down_ = dlnow;
    t->touch();
  }
  if (t->phase_ == Phase::kSending && ulnow >= static_cast<curl_off_t>(t->plan_.body.size())) {
    t->phase_ = Phase::kReceiving;
  }
  return 0;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  if (t->failure_) return 0;
  t->touch();
  t->answered_ = true;
  if (size * count > t->plan_.max_response_bytes - t->body_.size()) {
    t->fail(
        std::make_exception_ptr(ResponseTooLargeError("The response body is larger than allowed")));
    return 0;
  }
  try {
    t->body_.append(data, size * count);
  } catch (...) {
    t->fail(std::current_exception());
    return 0;
  }
  return size * count;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t length = size * count;
  if (t->failure_) return 0;
  t->touch();
  t->answered_ = true;
  t->phase_ = Phase::kReceiving;
  try {
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response begins (an interim one, or the next after a redirect): only the final
      // response's status, headers and body are kept.
      t->headers_.clear();
      t->body_.clear();
      t->status_ = 0;
      t->head_ended_ = false;
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        int status = 0;
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          status = status * 10 + (line[i] - '0');
          if (status > 999) break;
        }
        t->status_ = status;
      }
    } else if (line.empty()) {
      t->head_ended_ = true;
      if (!t->redirect_allowed()) {
        t->fail(std::make_exception_ptr(
            UnsafeRedirectError("A redirect to another origin was refused")));
        return 0;
      }
      if (t->announced_body_too_large()) {
        t->fail(std::make_exception_ptr(
            ResponseTooLargeError("The response body is larger than allowed")));
        return 0;
      }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers_.empty()) {
      std::string_view folded = line;
      while (!folded.empty() && (folded.front() == ' ' || folded.front() == '\t')) {
        folded.remove_prefix(1);
      }
      t->headers_.back().second.append(" ").append(folded);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      t->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  } catch (...) {
    t->fail(std::current_exception());
    return 0;
  }
  return length;
}

// A redirect may be followed only within the origin of the request: the caller's headers
// (credentials among them) must never reach another server, nor leave TLS.
bool Transfer::redirect_allowed() const {
  if (!plan_.follow_redirects) return true;
  const int s = status_;
  if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return true;
  std::optional<std::string> location;
  for (const auto& [name, value] : headers_) {
    if (iequals(name, "Location")) location = value;
  }
  if (!location) return true;
  char* current = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current) {
    return false;
  }
  UrlPtr target(curl_url());
  if (!target) return false;
  if (curl_url_set(target.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(target.get(), CURLUPART_URL, location->c_str(), 0) != CURLUE_OK) {
    return false;
  }
  try {
    return origin_of_handle(target.get()) == plan_.origin;
  } catch (const InvalidUrlError&) {
    return false;
  }
}

std::exception_ptr Transfer::failure_for(CURLcode result) const {
  if (failure_) return failure_;
  if (result == CURLE_OK) return nullptr;
  const std::string code = " (libcurl code " + std::to_string(static_cast<int>(result)) + ")";
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      // The read and write limits are enforced here, not by libcurl, so libcurl's own time-out
      // is the connect limit.
      return std::make_exception_ptr(ConnectTimeoutError("Connecting to the server timed out"));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return std::make_exception_ptr(TlsError("The TLS connection failed" + code));
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
      return std::make_exception_ptr(head_too_large());
#endif
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      // With TLS 1.3 a server that refuses the client certificate says so by an alert that
      // arrives after the client's handshake has ended, and then drops the connection: the
      // client's first write may meet the reset before the alert is read. A server that asked
      // for a certificate and dropped the new connection before answering refused it.
      if (client_certificate_refused()) {
        return std::make_exception_ptr(TlsError("The server refused the client certificate"));
      }
      // libcurl before 8.6 ends a response whose head passes its limit in all (300 KiB) as a
      // failed read; only its own description tells the two apart.
      if (result == CURLE_RECV_ERROR && std::strstr(error_buffer_, "Too large response headers")) {
        return std::make_exception_ptr(head_too_large());
      }
      if (result != CURLE_GOT_NOTHING && std::strstr(error_buffer_, "SSL routines") != nullptr &&
          std::strstr(error_buffer_, "alert") != nullptr) {
        return std::make_exception_ptr(TlsError("The TLS connection failed" + code));
      }
      return std::make_exception_ptr(ConnectionError("The connection failed" + code));
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return std::make_exception_ptr(ConnectionError("The connection failed" + code));
    case CURLE_TOO_MANY_REDIRECTS:
      return std::make_exception_ptr(TooManyRedirectsError("Too many redirects"));
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Once the connection is made this is libcurl refusing an answer that is not HTTP (it
      // reads one without a status line as HTTP/0.9): the server's fault, not the URL's.
      if (phase_ != Phase::kConnecting) {
        return std::make_exception_ptr(TransportError("The answer is not HTTP" + code));
      }
      [[fallthrough]];
    case CURLE_URL_MALFORMAT:
      return std::make_exception_ptr(
          InvalidUrlError("The URL is not an absolute http or https URL" + code));
    case CURLE_OUT_OF_MEMORY:
      // libcurl before 8.6 ends a response with a header line past its limit (100 KiB) as out
      // of memory. While a head is being read nothing else of libcurl's allocates by the
      // answer's size, so there it is the answer's fault, not the process's.
      if (receiving_head()) return std::make_exception_ptr(head_too_large());
      return std::make_exception_ptr(std::bad_alloc());
    default:
      return std::make_exception_ptr(TransportError("The HTTP transfer failed" + code));
  }
}

Response Transfer::take_response() {
  long status = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0) {
    status = status_;
  }
  return Response(static_cast<int>(status), std::move(headers_), std::move(body_));
}

}  // namespace nubo_http::detail
