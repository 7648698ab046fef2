#include "index.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "git.h"
#include "owned.h"
#include "repo.h"
#include "report.h"

namespace zek {

namespace {

using Easy = Owned<CURL, curl_easy_cleanup>;
using Escaped = Owned<char, curl_free>;

struct Body {
  std::string text;
  bool too_long = false;
};

size_t keep_bounded(char* data, size_t size, size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const size_t bytes = size * count;
  if (bytes > INDEX_ANSWER_LIMIT - body.text.size()) {
    body.too_long = true;
    return 0;  // a short count ends the transfer
  }
  body.text.append(data, bytes);
  return bytes;
}

// libcurl's progress callback: a non-zero answer ends the transfer.
int stop_when_asked(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// HOST:PORT of `url`, as the git side names a server.
std::string where(const std::string& url) {
  using Url = Owned<CURLU, curl_url_cleanup>;
  const Url parsed(curl_url());
  char* host = nullptr;
  char* port = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return url;
  }
  const Escaped owned_host(host);
  curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  const Escaped owned_port(port);
  return std::string(host) + ":" + (port != nullptr ? port : "443");
}

// Whether a transfer that ended with `code` never heard the server: no
// connection, a connection reset or closed before any answer, a failed TLS
// handshake.
bool never_heard(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return true;
    default: return false;
  }
}

// Percent-encoded for a URL (libcurl needs no handle for it since 7.82).
std::string escaped(const std::string& text) {
  const Escaped escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return escaped ? std::string(escaped.get()) : std::string();
}

// A request of `url` made ready: HTTPS only, the run's timeouts and
// certificates, a stop through `stop` ending it, its answer kept in `body`
// up to the bound. Nothing when libcurl cannot make a handle.
Easy set_up_request(const std::string& url, const NetSettings& settings, const std::stop_token& stop,
                    Body& body) {
  Easy request(curl_easy_init());
  if (!request) return request;
  const NetTimeouts& timeouts = settings.timeouts;
  CURL* handle = request.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The handshake is part of libcurl's connecting: a server silent there is
  // given no longer than the I/O timeout, as the git side gives it.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT,
                   static_cast<long>(std::min(timeouts.connect_seconds, timeouts.io_seconds)));
  // A server that sends nothing for the I/O timeout ends the request.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeouts.io_seconds));
  // The same certificates as the clones.
  const CertLocations& certificates = settings.certificates;
  if (certificates.file) curl_easy_setopt(handle, CURLOPT_CAINFO, certificates.file->c_str());
  if (certificates.dir) curl_easy_setopt(handle, CURLOPT_CAPATH, certificates.dir->c_str());
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, stop_when_asked);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_bounded);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  return request;
}

// Why the request of `url` that ended with `code` after `took` gave no
// answer; nothing when it gave one. A failure that never heard the server
// carries it in the words the AUR's git would have met it in.
std::optional<IndexFailure> failure_of(CURL* handle, CURLcode code, const Body& body, const std::string& url,
                                       const NetTimeouts& timeouts,
                                       std::chrono::steady_clock::duration took) {
  if (body.too_long) return IndexFailure{"an answer longer than 4 MiB"};
  if (code == CURLE_OPERATION_TIMEDOUT) {
    // libcurl counts the TLS handshake as connecting, where the git side
    // counts a silent handshake against the I/O timeout: a request that
    // ended before the connection's own limit, or had a connection, met
    // the silence.
    long local_port = 0;
    curl_easy_getinfo(handle, CURLINFO_LOCAL_PORT, &local_port);
    const bool connecting = local_port == 0 && took >= std::chrono::seconds(timeouts.connect_seconds);
    const std::string text =
        !connecting ? "no answer from " + where(url) + " within " + std::to_string(timeouts.io_seconds) +
                          " seconds (ZEK_IO_TIMEOUT)"
                    : "could not connect to " + where(url) + " within " +
                          std::to_string(timeouts.connect_seconds) + " seconds (ZEK_CONNECT_TIMEOUT)";
    return IndexFailure{"timed out", GitError{-1, GIT_ERROR_NET, text, true}};
  }
  if (code == CURLE_COULDNT_CONNECT) {
    long os_errno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
    const std::string text =
        "failed to connect to " + where(url) + ": " + describe_errno(static_cast<int>(os_errno));
    return IndexFailure{curl_easy_strerror(code), GitError{-1, GIT_ERROR_NET, text, true}};
  }
  if (code != CURLE_OK) {
    std::optional<GitError> unheard;
    if (never_heard(code)) unheard = GitError{-1, GIT_ERROR_NET, curl_easy_strerror(code), true};
    return IndexFailure{curl_easy_strerror(code), unheard};
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) return std::nullopt;
  const std::string text = std::to_string(status);
  std::optional<GitError> unheard;
  if (status == 429 || (status >= 500 && status < 600)) {
    unheard = GitError{-1, GIT_ERROR_HTTP, "unexpected http status code: " + text, true};
  }
  return IndexFailure{"HTTP status " + text, unheard};
}

}  // namespace

CurlLibrary::CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlLibrary::~CurlLibrary() { curl_global_cleanup(); }

std::optional<std::string> PackageIndex::base_url() {
  const std::lock_guard lock(base_url_mutex_);
  if (!base_url_) {
    auto rewritten = rewrite_url(package_url(""));
    if (!rewritten) return std::nullopt;
    base_url_ = std::move(*rewritten);
  }
  return base_url_;
}

std::variant<std::string, IndexFailure> PackageIndex::get(const std::string& path_and_query) {
  const std::optional<std::string> base = base_url();
  if (!base.has_value()) return IndexFailure{"the git configuration could not be read"};
  const std::string url = *base + path_and_query;
  Body body;
  const Easy request = set_up_request(url, settings_, stop_, body);
  if (!request) return IndexFailure{"libcurl could not be set up"};
  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(request.get());
  if (std::optional<IndexFailure> failure = failure_of(request.get(), code, body, url, settings_.timeouts,
                                                       std::chrono::steady_clock::now() - started))
    return std::move(*failure);
  return std::move(body.text);
}

template <class Answer>
std::variant<Answer, IndexFailure> PackageIndex::answer_to(const std::string& path_and_query,
                                                           std::optional<Answer> (*read)(std::string_view)) {
  auto body = get(path_and_query);
  std::optional<IndexFailure> failure;
  if (auto* failed = std::get_if<IndexFailure>(&body)) {
    failure = std::move(*failed);
  } else if (auto answer = read(std::get<std::string>(body))) {
    return std::move(*answer);
  } else {
    failure = IndexFailure{"an answer that is not the index's JSON"};
  }
  return std::move(*failure);
}

std::variant<InfoAnswer, IndexFailure> PackageIndex::info(std::span<const std::string> names) {
  if (names.empty()) return InfoAnswer{};
  std::string query = "rpc/v5/info?";
  for (size_t i = 0; i < names.size(); ++i)
    query.append(i > 0 ? "&arg[]=" : "arg[]=").append(escaped(names[i]));
  return answer_to(query, read_info_answer);
}

std::variant<std::vector<std::string>, IndexFailure> PackageIndex::providers(const std::string& name) {
  return answer_to("rpc/v5/search/" + escaped(name) + "?by=provides", read_search_answer);
}

}  // namespace zek
