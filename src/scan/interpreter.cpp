#include "scan/interpreter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <deque>

#include "scan/words.h"

namespace zek {

namespace {

using Words = std::span<const std::string_view>;

using scan::one_of;

// A dotted (python) or "::" (perl) name is `module` itself or one of its parts.
bool is_within(std::string_view name, std::string_view module, std::string_view separator) {
  if (!name.starts_with(module)) return false;
  const std::string_view rest = name.substr(module.size());
  return rest.empty() || rest.starts_with(separator);
}

bool is_word_char(Interpreter lang, char c) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u) != 0 || c == '_' || u >= 0x80) return true;
  return lang == Interpreter::node && c == '$';
}

// ---- Tokens ---------------------------------------------------------------

// A pattern is a regular expression or a replacement: text, but never a
// name given as text.
enum class Tok : std::uint8_t { word, string, pattern, command, punct, separator };

struct Token {
  Tok kind;
  std::string_view text;
};

// Sub-readings of a string that holds code ("#{...}", f"{...}", `${...}`)
// go this deep at most; past it the string stays a string.
constexpr int SUB_READING_DEPTH = 3;
constexpr size_t REGEX_LIMIT = 4096;

// Cuts a program into words, string literals, commands (backticks, qx,
// %x), punctuation and statement ends. Comments, documentation blocks and
// what follows __END__ are left out. Every rule is one the language's own
// reader has; where a language needs its grammar to decide (a "/" that
// starts a regular expression), the previous token decides, as in the
// usual approximation, and a regular expression never spans lines, so
// that a wrong guess costs at most one line.
class Lexer {
 public:
  Lexer(Interpreter lang, std::string_view text, std::vector<Token>& out, int depth)
      : lang_(lang), s_(text), out_(out), depth_(depth) {}

  void run() {
    bool line_start = true;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (line_start) {
        line_start = false;
        if (skip_line_start_block()) {
          line_start = true;
          continue;
        }
        if (ends_code_here()) return;
      }
      if (c == '\n') {
        ++i_;
        if (brackets_ == 0 && lang_ != Interpreter::perl) emit(Tok::separator, "\n");
        read_heredoc_bodies();
        line_start = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++i_;
        continue;
      }
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
        i_ += 2;  // a continued line
        continue;
      }
      if (starts_comment()) {
        skip_to_line_end();
        continue;
      }
      if (c == '/' && lang_ == Interpreter::node && next_is('*')) {
        const size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
        continue;
      }
      if (c == '"' || c == '\'' || c == '`') {
        read_quoted_at(i_, "");
        continue;
      }
      if (is_word_char(lang_, c)) {
        read_word();
        continue;
      }
      if (c == '$' && (lang_ == Interpreter::perl || lang_ == Interpreter::ruby) && i_ + 1 < s_.size() &&
          std::string_view("'\"`#;<&/\\!@").find(s_[i_ + 1]) != std::string_view::npos) {
        emit(Tok::word, s_.substr(i_, 2));  // a special variable: $' is no quote
        i_ += 2;
        continue;
      }
      if (c == '?' && lang_ == Interpreter::ruby && i_ + 1 < s_.size() &&
          (s_[i_ + 1] == '\'' || s_[i_ + 1] == '"' || s_[i_ + 1] == '`')) {
        i_ += 2;  // a character literal
        continue;
      }
      if (c == '<' && read_perl_standard_input()) continue;
      if (c == '<' && read_heredoc_start()) continue;
      if (c == '/' && lang_ != Interpreter::python && i_ >= no_regex_before_ && value_may_start() &&
          read_regex()) {
        continue;
      }
      if (c == '%' && lang_ == Interpreter::ruby && value_may_start() && read_ruby_percent()) continue;
      if (c == '(' || c == '[' || c == '{') ++brackets_;
      if ((c == ')' || c == ']' || c == '}') && brackets_ > 0) --brackets_;
      // A ";" inside brackets stays within its statement, so that a block
      // that reads the input and runs it is one statement.
      if (c == ';' && brackets_ == 0) {
        emit(Tok::separator, s_.substr(i_, 1));
      } else {
        emit(Tok::punct, s_.substr(i_, 1));
      }
      ++i_;
    }
  }

 private:
  struct Heredoc {
    std::string_view terminator;
    bool indented;
    bool interpolates;
    Tok kind;
  };

  bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }

  void emit(Tok kind, std::string_view text) { out_.push_back({kind, text}); }

  void skip_to_line_end() {
    const size_t end = s_.find('\n', i_);
    i_ = end == std::string_view::npos ? s_.size() : end;
  }

  // Where the line holding `pos` ends; positions only move on, so each
  // line is searched once however often it is asked for.
  size_t line_end(size_t pos) {
    if (pos >= line_end_ || pos < line_start_) {
      line_start_ = pos;
      line_end_ = std::min(s_.find('\n', pos), s_.size());
    }
    return line_end_;
  }

  std::string_view rest_of_line() { return s_.substr(i_, line_end(i_) - i_); }

  bool starts_comment() const {
    const char c = s_[i_];
    if (lang_ == Interpreter::node) return c == '/' && next_is('/');
    // Inside a string's "#{...}", read as code, the "#" opens no comment.
    if (lang_ == Interpreter::ruby && depth_ > 0 && next_is('{')) return false;
    return c == '#';
  }

  // Perl's documentation and ruby's =begin blocks start with "=" and a
  // letter at the start of a line.
  bool skip_line_start_block() {
    if (s_[i_] == '#' && i_ == 0 && next_is('!')) {
      skip_to_line_end();  // "#!": no code, whatever the language
      return true;
    }
    if (s_[i_] != '=' || i_ + 1 >= s_.size() || std::isalpha(static_cast<unsigned char>(s_[i_ + 1])) == 0) {
      return false;
    }
    std::string_view end_mark;
    if (lang_ == Interpreter::perl) {
      end_mark = "=cut";
    } else if (lang_ == Interpreter::ruby && rest_of_line().starts_with("=begin")) {
      end_mark = "=end";
    } else {
      return false;
    }
    while (i_ < s_.size()) {
      const bool last = rest_of_line().starts_with(end_mark);
      skip_to_line_end();
      if (i_ < s_.size()) ++i_;
      if (last) break;
    }
    return true;
  }

  bool ends_code_here() {
    if (lang_ != Interpreter::perl && lang_ != Interpreter::ruby) return false;
    const std::string_view line = rest_of_line();
    const auto is_mark = [&](std::string_view mark) {
      return line.starts_with(mark) &&
             line.substr(mark.size()).find_first_not_of(" \t\r") == std::string_view::npos;
    };
    return is_mark("__END__") || (lang_ == Interpreter::perl && is_mark("__DATA__"));
  }

  // Whether the previous token leaves room for a value (so "/" starts a
  // regular expression, and ruby's "%" a literal) rather than an operator.
  bool value_may_start() const {
    if (out_.empty()) return true;
    const Token& last = out_.back();
    if (last.kind == Tok::separator) return true;
    if (last.kind == Tok::punct) return last.text != ")" && last.text != "]" && last.text != "}";
    if (last.kind != Tok::word) return false;
    static constexpr std::array<std::string_view, 20> keywords = {
        "return", "typeof", "if", "unless", "and",  "or",    "not",   "split", "grep",  "when",
        "case",   "in",     "of", "new",    "void", "throw", "yield", "await", "while", "until"};
    return one_of(last.text, keywords);
  }

  void read_word() {
    const size_t start = i_;
    while (i_ < s_.size()) {
      if (is_word_char(lang_, s_[i_])) {
        ++i_;
      } else if (lang_ == Interpreter::perl && s_[i_] == ':' && next_is(':') && i_ + 2 < s_.size() &&
                 is_word_char(lang_, s_[i_ + 2])) {
        i_ += 2;
      } else if (lang_ == Interpreter::ruby && (s_[i_] == '?' || s_[i_] == '!') && !next_is('=')) {
        ++i_;
        break;
      } else {
        break;
      }
    }
    const std::string_view word = s_.substr(start, i_ - start);
    if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'') && lang_ == Interpreter::python &&
        word.size() <= 2 && word.find_first_not_of("rRbBuUfF") == std::string_view::npos) {
      read_quoted_at(i_, word);
      return;
    }
    if (lang_ == Interpreter::perl && read_perl_quote_like(word)) return;
    emit(Tok::word, word);
  }

  // Reads a literal that opens at `open` (a quote, a bracket or any
  // delimiter) up to its close, honouring backslashes and nested brackets.
  // Returns its text.
  std::string_view read_delimited(size_t open, bool may_span_lines) {
    const char opener = s_[open];
    static constexpr std::string_view openers = "([{<";
    static constexpr std::string_view closers = ")]}>";
    const size_t pair = openers.find(opener);
    const char closer = pair == std::string_view::npos ? opener : closers[pair];
    size_t nesting = 0;
    size_t j = open + 1;
    for (; j < s_.size(); ++j) {
      const char c = s_[j];
      if (c == '\\') {
        ++j;
      } else if ((c == '\n' && !may_span_lines) || (c == closer && nesting == 0)) {
        break;
      } else if (pair != std::string_view::npos && c == opener) {
        ++nesting;
      } else if (pair != std::string_view::npos && c == closer) {
        --nesting;
      }
    }
    j = std::min(j, s_.size());
    const std::string_view text = s_.substr(open + 1, j - open - 1);
    i_ = std::min(j + 1, s_.size());
    if (j < s_.size() && s_[j] == '\n') i_ = j;  // the line's end stays a statement end
    return text;
  }

  void emit_literal(Tok kind, std::string_view text, bool interpolates) {
    emit(kind, text);
    // Code inside the literal ("#{...}", f"{...}", `${...}`) runs with it:
    // the whole text is read as code as well.
    if (!interpolates || depth_ >= SUB_READING_DEPTH) return;
    const bool holds_code = lang_ == Interpreter::ruby     ? text.find("#{") != std::string_view::npos
                            : lang_ == Interpreter::node   ? text.find("${") != std::string_view::npos
                            : lang_ == Interpreter::python ? text.find('{') != std::string_view::npos
                                                           : false;
    if (holds_code) Lexer(lang_, text, out_, depth_ + 1).run();
  }

  void read_quoted_at(size_t open, std::string_view prefix) {
    const char quote = s_[open];
    Tok kind = quote == '`' && lang_ != Interpreter::node && lang_ != Interpreter::python ? Tok::command
                                                                                          : Tok::string;
    bool interpolates = quote != '\'' || lang_ == Interpreter::python;
    if (lang_ == Interpreter::python) interpolates = prefix.find_first_of("fF") != std::string_view::npos;
    if (lang_ == Interpreter::perl) interpolates = false;
    if (lang_ == Interpreter::python && s_.substr(open, 3) == std::string(3, quote)) {
      const std::string_view triple = s_.substr(open, 3);
      size_t j = open + 3;
      while (j < s_.size() && s_.substr(j, 3) != triple) j += s_[j] == '\\' ? 2 : 1;
      j = std::min(j, s_.size());
      i_ = std::min(j + 3, s_.size());
      emit_literal(kind, s_.substr(open + 3, j - open - 3), interpolates);
      return;
    }
    const bool spans = lang_ == Interpreter::perl || lang_ == Interpreter::ruby || quote == '`';
    emit_literal(kind, read_delimited(open, spans), interpolates);
  }

  // q qq qw qx m qr s tr y, with any delimiter.
  bool read_perl_quote_like(std::string_view word) {
    static constexpr std::array<std::string_view, 9> operators = {"q",  "qq", "qw", "qx", "m",
                                                                  "qr", "s",  "tr", "y"};
    if (!one_of(word, operators)) return false;
    if (!out_.empty() && out_.back().kind == Tok::punct &&
        (out_.back().text == "-" || out_.back().text == ">" || out_.back().text == "{")) {
      return false;  // a file test (-s), a method (->s) or a hash key ({s})
    }
    size_t j = i_;
    while (j < s_.size() && (s_[j] == ' ' || s_[j] == '\t')) ++j;
    if (j >= s_.size()) return false;
    const char d = s_[j];
    if (std::isalnum(static_cast<unsigned char>(d)) != 0 || d == '_' || d == ' ' || d == '\n' ||
        std::string_view("=,;)]}>").find(d) != std::string_view::npos || (d == '#' && j != i_)) {
      return false;
    }
    const bool pattern = word == "m" || word == "qr" || word == "s" || word == "tr" || word == "y";
    const Tok kind = word == "qx" ? Tok::command : pattern ? Tok::pattern : Tok::string;
    emit(kind, read_delimited(j, true));
    std::string_view replacement;
    if (word == "s" || word == "tr" || word == "y") {
      if (std::string_view("([{<").find(d) != std::string_view::npos) {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
        if (i_ < s_.size()) replacement = read_delimited(i_, true);
      } else {
        --i_;  // the closing delimiter opens the replacement
        replacement = read_delimited(i_, true);
      }
      emit(Tok::pattern, replacement);
    }
    const size_t flags = i_;
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
    // s/.../.../e runs its replacement as code.
    if (word == "s" && s_.substr(flags, i_ - flags).find('e') != std::string_view::npos &&
        depth_ < SUB_READING_DEPTH) {
      Lexer(lang_, replacement, out_, depth_ + 1).run();
    }
    return true;
  }

  bool read_ruby_percent() {
    size_t j = i_ + 1;
    char type = 'Q';
    if (j < s_.size() && std::string_view("qQwWiIxrs").find(s_[j]) != std::string_view::npos) type = s_[j++];
    if (j >= s_.size()) return false;
    const char d = s_[j];
    if (std::isalnum(static_cast<unsigned char>(d)) != 0 ||
        std::isspace(static_cast<unsigned char>(d)) != 0 || d == '=') {
      return false;
    }
    const Tok kind = type == 'x' ? Tok::command : type == 'r' ? Tok::pattern : Tok::string;
    const bool interpolates = std::string_view("QWIxr").find(type) != std::string_view::npos;
    emit_literal(kind, read_delimited(j, true), interpolates);
    return true;
  }

  bool read_regex() {
    size_t j = i_ + 1;
    bool in_class = false;
    // A regular expression is short; a "/" that opens none is soon known.
    const size_t limit = std::min(s_.size(), i_ + REGEX_LIMIT);
    for (; j < limit && s_[j] != '\n'; ++j) {
      if (s_[j] == '\\') {
        ++j;
      } else if (s_[j] == '[') {
        in_class = true;
      } else if (s_[j] == ']') {
        in_class = false;
      } else if (s_[j] == '/' && !in_class) {
        break;
      }
    }
    if (j >= limit || s_[j] != '/') {
      no_regex_before_ = j;  // a "/" up to here opens none either
      return false;
    }
    emit(Tok::pattern, s_.substr(i_ + 1, j - i_ - 1));
    i_ = j + 1;
    while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_])) != 0) ++i_;
    return true;
  }

  // <STDIN>, <> and <<>> read standard input (or the files named).
  bool read_perl_standard_input() {
    if (lang_ != Interpreter::perl) return false;
    for (const std::string_view form : {"<<>>", "<>", "<STDIN>"}) {
      if (s_.substr(i_, form.size()) == form) {
        emit(Tok::word, "<STDIN>");
        i_ += form.size();
        return true;
      }
    }
    return false;
  }

  bool read_heredoc_start() {
    if ((lang_ != Interpreter::perl && lang_ != Interpreter::ruby) || !next_is('<')) return false;
    size_t j = i_ + 2;
    bool indented = false;
    if (j < s_.size() && (s_[j] == '~' || (s_[j] == '-' && lang_ == Interpreter::ruby))) {
      indented = true;
      ++j;
    }
    if (j >= s_.size()) return false;
    const char q = s_[j];
    std::string_view terminator;
    size_t end = j;
    if (q == '"' || q == '\'' || q == '`') {
      // The terminator's closing quote stands on the same line.
      end = s_.substr(0, line_end(j)).find(q, j + 1);
      if (end == std::string_view::npos) return false;
      terminator = s_.substr(j + 1, end - j - 1);
      ++end;
    } else {
      const auto u = static_cast<unsigned char>(q);
      const bool starts =
          lang_ == Interpreter::ruby ? std::isupper(u) != 0 || q == '_' : std::isalpha(u) != 0 || q == '_';
      if (!starts) return false;
      while (end < s_.size() && is_word_char(lang_, s_[end])) ++end;
      terminator = s_.substr(j, end - j);
    }
    if (terminator.empty()) return false;
    pending_.push_back({terminator, indented, q != '\'', q == '`' ? Tok::command : Tok::string});
    i_ = end;
    emit(Tok::punct, "<<");
    return true;
  }

  void read_heredoc_bodies() {
    for (const Heredoc& doc : pending_) {
      const size_t start = i_;
      size_t body_end = s_.size();
      while (i_ < s_.size()) {
        const size_t line_start = i_;
        std::string_view line = rest_of_line();
        i_ += line.size();
        if (i_ < s_.size()) ++i_;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (doc.indented) line = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        if (line == doc.terminator) {
          body_end = line_start;
          break;
        }
      }
      emit_literal(doc.kind, s_.substr(start, body_end - start), doc.interpolates);
    }
    pending_.clear();
  }

  Interpreter lang_;
  std::string_view s_;
  std::vector<Token>& out_;
  int depth_;
  size_t i_ = 0;
  size_t brackets_ = 0;
  std::vector<Heredoc> pending_;
  size_t line_start_ = 0;
  size_t line_end_ = 0;
  size_t no_regex_before_ = 0;
};

// ---- The tables -------------------------------------------------------------

// Python modules that reach the network: the module or any of its parts.
constexpr std::array<std::string_view, 24> PYTHON_NETWORK_MODULES = {
    "urllib.request", "urllib.urlopen", "urllib.urlretrieve",
    "urllib2",        "urllib3",        "requests",
    "httpx",          "aiohttp",        "http.client",
    "httplib",        "socket",         "ftplib",
    "telnetlib",      "smtplib",        "poplib",
    "imaplib",        "xmlrpc",         "xmlrpclib",
    "pycurl",         "websocket",      "websockets",
    "paramiko",       "asyncssh",       "dns"};
constexpr std::array<std::string_view, 6> PYTHON_NETWORK_CALLS = {
    "urlopen", "urlretrieve", "create_connection", "getaddrinfo", "gethostbyname", "socketpair"};
// Calls that run code or another program; "system" and its kin only from
// os (platform.system() names the system).
constexpr std::array<std::string_view, 3> PYTHON_EVALS = {"exec", "eval", "execfile"};
constexpr std::array<std::string_view, 25> PYTHON_OS_RUNS = {
    "system",       "popen",     "popen2",  "popen3",  "popen4",  "execv",    "execve",
    "execvp",       "execvpe",   "execl",   "execle",  "execlp",  "execlpe",  "spawnl",
    "spawnle",      "spawnlp",   "spawnv",  "spawnve", "spawnvp", "spawnvpe", "posix_spawn",
    "posix_spawnp", "startfile", "forkpty", "spawn"};
constexpr std::array<std::string_view, 8> PYTHON_RUNS = {"subprocess",
                                                         "Popen",
                                                         "check_output",
                                                         "check_call",
                                                         "getoutput",
                                                         "getstatusoutput",
                                                         "create_subprocess_shell",
                                                         "create_subprocess_exec"};
constexpr std::array<std::string_view, 18> PYTHON_DECODERS = {"b64decode",
                                                              "b32decode",
                                                              "b16decode",
                                                              "a85decode",
                                                              "b85decode",
                                                              "decodebytes",
                                                              "decodestring",
                                                              "standard_b64decode",
                                                              "urlsafe_b64decode",
                                                              "unhexlify",
                                                              "a2b_base64",
                                                              "a2b_hex",
                                                              "a2b_uu",
                                                              "fromhex",
                                                              "decompress",
                                                              "decompressobj",
                                                              "rot13",
                                                              "loads"};

// Perl: packages that reach the network (the package or any below it).
constexpr std::array<std::string_view, 11> PERL_NETWORK_PACKAGES = {
    "LWP", "HTTP::Tiny", "HTTP::Request",  "IO::Socket", "Socket", "Net", "Mojo::UserAgent",
    "WWW", "Furl",       "AnyEvent::HTTP", "IO::Async"};
constexpr std::array<std::string_view, 4> PERL_NETWORK_CALLS = {"socket", "gethostbyname", "getaddrinfo",
                                                                "getprint"};
constexpr std::array<std::string_view, 5> PERL_RUNS = {"system", "exec", "readpipe", "IPC::Open2",
                                                       "IPC::Open3"};
constexpr std::array<std::string_view, 7> PERL_DECODERS = {
    "decode_base64", "MIME::Base64", "decode_base32", "uncompress", "inflate", "gunzip", "Compress::Zlib"};
// pack and unpack templates that turn text into bytes: base64, uuencoding, hex.
constexpr std::array<std::string_view, 5> TEXT_TEMPLATES = {"m", "m0", "u", "H*", "h*"};

// Ruby: libraries a program loads by name, and the classes they give.
constexpr std::array<std::string_view, 16> RUBY_NETWORK_LIBRARIES = {
    "open-uri", "net/http", "net/https", "net/ftp",     "net/smtp", "net/pop",    "net/imap", "net/telnet",
    "socket",   "httparty", "faraday",   "rest-client", "excon",    "httpclient", "typhoeus", "resolv"};
constexpr std::array<std::string_view, 10> RUBY_NETWORK_NAMES = {
    "Net",     "TCPSocket", "UDPSocket", "Socket",     "TCPServer",
    "OpenURI", "HTTParty",  "Faraday",   "RestClient", "Resolv"};
constexpr std::array<std::string_view, 12> RUBY_EVALS = {
    "eval", "instance_eval", "class_eval", "module_eval", "binding", "system",
    "exec", "spawn",         "popen",      "popen3",      "Open3",   "PTY"};
constexpr std::array<std::string_view, 4> RUBY_DECODERS = {"decode64", "strict_decode64", "urlsafe_decode64",
                                                           "Zlib"};

// Node: modules (with or without "node:") and globals.
constexpr std::array<std::string_view, 17> NODE_NETWORK_MODULES = {
    "http",       "https", "http2",   "net",    "tls",        "dgram", "dns",    "axios",
    "node-fetch", "got",   "request", "undici", "superagent", "ws",    "needle", "socket.io-client",
    "ftp"};
constexpr std::array<std::string_view, 4> NODE_NETWORK_NAMES = {"fetch", "XMLHttpRequest", "WebSocket",
                                                                "EventSource"};
constexpr std::array<std::string_view, 3> NODE_RUN_MODULES = {"child_process", "vm", "worker_threads"};
constexpr std::array<std::string_view, 10> NODE_RUNS = {"eval",
                                                        "Function",
                                                        "execSync",
                                                        "spawnSync",
                                                        "execFileSync",
                                                        "runInThisContext",
                                                        "runInNewContext",
                                                        "runInContext",
                                                        "compileFunction",
                                                        "_compile"};
constexpr std::array<std::string_view, 7> NODE_DECODERS = {
    "atob", "base64", "inflateSync", "gunzipSync", "inflateRawSync", "brotliDecompressSync", "unzipSync"};

// Calls that make text a character at a time or backwards: with an eval of
// text, the code it runs is hidden, as a decoder hides it.
constexpr std::array<std::string_view, 4> TEXT_BUILDERS = {"chr", "fromCharCode", "reverse", "unichr"};

// ---- The reading ------------------------------------------------------------

// Names of run calls; given as text to a lookup, they run all the same.
constexpr std::array<std::string_view, 10> TEXT_RUN_NAMES = {
    "eval",          "exec",  "system",     "execSync",   "spawnSync",
    "child_process", "popen", "subprocess", "__import__", "Function"};

struct Reading {
  ProgramTraits traits;
  std::deque<std::string> made;  // literals joined, which `strings` may point into
  bool evaluates_text = false;   // a call that runs a string as the language's code
  bool builds_text = false;      // chr(), fromCharCode, reverse: text made a character at a time
  std::vector<std::string_view> strings;
};

class Reader {
 public:
  Reader(Interpreter lang, const std::vector<Token>& tokens, Reading& reading)
      : lang_(lang), t_(tokens), r_(reading) {}

  void run() {
    size_t start = 0;
    for (size_t i = 0; i <= t_.size(); ++i) {
      if (i == t_.size() || t_[i].kind == Tok::separator) {
        statement(start, i);
        start = i + 1;
      }
    }
  }

 private:
  bool word_at(size_t i, std::string_view w) const {
    return i < t_.size() && t_[i].kind == Tok::word && t_[i].text == w;
  }
  bool punct_at(size_t i, std::string_view p) const {
    return i < t_.size() && t_[i].kind == Tok::punct && t_[i].text == p;
  }
  bool after_dot(size_t i) const { return i > 0 && punct_at(i - 1, "."); }
  // The object before ".NAME".
  std::string_view object_of(size_t i) const {
    return after_dot(i) && i >= 2 && t_[i - 2].kind == Tok::word ? t_[i - 2].text : std::string_view();
  }
  // The string argument of NAME("...") or NAME "...": nothing when the
  // argument is made at run time.
  std::optional<std::string> literal_argument(size_t i) const {
    size_t j = i + 1;
    if (punct_at(j, "(")) ++j;
    size_t after = j;
    std::optional<std::string> text = joined_literal(j, after);
    if (!text || (!punct_at(after, ")") && !punct_at(after, ",") && after < t_.size() &&
                  t_[after].kind != Tok::separator)) {
      return std::nullopt;
    }
    return text;
  }

  bool joins(size_t j) const { return punct_at(j, "+") || (lang_ == Interpreter::perl && punct_at(j, ".")); }

  // The text of string literals joined at `j` ('chi' + 'ld_process', or
  // perl's "sys"."tem"), and where the join ends; nothing when no literal
  // stands there.
  std::optional<std::string> joined_literal(size_t j, size_t& after) const {
    if (j >= t_.size() || t_[j].kind != Tok::string) return std::nullopt;
    std::string text(t_[j].text);
    ++j;
    while (text.size() < 4096) {
      if (joins(j) && j + 1 < t_.size() && t_[j + 1].kind == Tok::string) {
        text += t_[j + 1].text;
        j += 2;
      } else if (lang_ == Interpreter::python && j < t_.size() && t_[j].kind == Tok::string) {
        text += t_[j].text;  // 'ex' 'ec': python joins literals side by side
        ++j;
      } else {
        break;
      }
    }
    after = j;
    return text;
  }

  void network_module(const std::optional<std::string>& name) {
    if (!name) {
      // python's __import__ of a name made at run time may load any module;
      // ruby and node programs build their own files' paths that way.
      r_.traits.network |= lang_ == Interpreter::python;
      return;
    }
    std::string_view n = *name;
    if (lang_ == Interpreter::node && n.starts_with("node:")) n.remove_prefix(5);
    switch (lang_) {
      case Interpreter::python:
        for (const auto m : PYTHON_NETWORK_MODULES) r_.traits.network |= is_within(n, m, ".");
        if (n == "urllib") r_.traits.network = true;  // python 2's urlopen lives there
        if (is_within(n, "subprocess", ".") || is_within(n, "pty", ".")) r_.traits.runs_code = true;
        break;
      case Interpreter::ruby:
        r_.traits.network |= one_of(n, RUBY_NETWORK_LIBRARIES);
        if (n == "open3" || n == "pty") r_.traits.runs_code = true;
        break;
      case Interpreter::node:
        for (const auto m : NODE_NETWORK_MODULES) r_.traits.network |= is_within(n, m, "/");
        if (one_of(n, NODE_RUN_MODULES)) {
          r_.traits.runs_code = true;
          run_in_statement_ = true;
        }
        if (n == "zlib") r_.traits.decodes = true;
        break;
      case Interpreter::perl:
        for (const auto m : PERL_NETWORK_PACKAGES) r_.traits.network |= is_within(n, m, "::");
        break;
    }
  }

  // import a.b, c as d / from a.b import (c, d)
  void python_import(size_t i, size_t end) {
    std::string from;
    size_t j = i;
    if (word_at(j, "from")) {
      ++j;
      while (j < end && (t_[j].kind == Tok::word || punct_at(j, "."))) {
        if (t_[j].text != "import") {
          from += t_[j].text;
          ++j;
        } else {
          break;
        }
      }
      if (!word_at(j, "import")) return;
      from_import_at_ = j;
    }
    ++j;
    std::string name;
    std::string_view alias;
    std::string_view first_word;  // import a.b binds a
    std::string_view last_word;   // from a import b binds b
    const auto done = [&] {
      if (!name.empty()) {
        // The name the import binds, for the statements that use it.
        const bool network_before = r_.traits.network;
        r_.traits.network = false;
        network_module(from.empty() ? name : from + "." + name);
        if (r_.traits.network) {
          remember(network_names_, !alias.empty() ? alias : from.empty() ? first_word : last_word);
        }
        r_.traits.network |= network_before;
      }
      // from os import system as s: whatever s is called, it runs
      static constexpr std::array<std::string_view, 6> run_modules = {"os",       "posix",    "pty",
                                                                      "builtins", "commands", "subprocess"};
      if (one_of(from, run_modules) && (name == "*" || one_of(name, PYTHON_OS_RUNS) ||
                                        one_of(name, PYTHON_RUNS) || one_of(name, PYTHON_EVALS))) {
        r_.traits.runs_code = true;
        r_.evaluates_text |= one_of(name, PYTHON_EVALS);
      }
      name.clear();
      alias = {};
    };
    for (; j < end; ++j) {
      if (word_at(j, "as")) {
        if (j + 1 < end && t_[j + 1].kind == Tok::word) alias = t_[j + 1].text;
        done();
        ++j;  // the alias
      } else if (t_[j].kind == Tok::word || punct_at(j, ".")) {
        if (t_[j].kind == Tok::word) {
          if (name.empty()) first_word = t_[j].text;
          last_word = t_[j].text;
        }
        name += t_[j].text;
      } else if (punct_at(j, "*")) {
        name = "*";  // every name the module has
      } else if (punct_at(j, ",") || punct_at(j, "(") || punct_at(j, ")")) {
        done();
      } else {
        break;
      }
    }
    done();
  }

  bool is_standard_input(size_t i) const {
    const Token& tok = t_[i];
    if (tok.kind == Tok::string) return tok.text == "/dev/stdin" || tok.text == "/dev/fd/0";
    if (tok.kind != Tok::word) return false;
    const std::string_view w = tok.text;
    switch (lang_) {
      case Interpreter::python:
        return (w == "stdin" && (after_dot(i) ? object_of(i) == "sys" : !punct_at(i + 1, "="))) ||
               ((w == "input" || w == "raw_input") && !after_dot(i) && punct_at(i + 1, "(")) ||
               w == "fileinput" || (w == "open" && punct_at(i + 1, "(") && word_at(i + 2, "0"));
      case Interpreter::perl: return w == "<STDIN>" || w == "STDIN";
      case Interpreter::ruby:
        return w == "STDIN" || w == "stdin" || w == "ARGF" || (w == "gets" && !after_dot(i)) || w == "$<";
      case Interpreter::node:
        return (w == "stdin" && object_of(i) == "process") || w == "openStdin" ||
               ((w == "readFileSync" || w == "readSync") && punct_at(i + 1, "(") && word_at(i + 2, "0"));
    }
    return false;
  }

  // Whether the word at `i` runs code; `evaluates` says it runs a string as
  // the language's own code.
  bool runs_at(size_t i, bool& evaluates) const {
    const Token& tok = t_[i];
    evaluates = false;
    if (tok.kind == Tok::command) return true;
    if (tok.kind != Tok::word) return false;
    std::string_view w = tok.text;
    switch (lang_) {
      case Interpreter::python:
        // A method or a keyword argument of that name (def eval(self),
        // eval=True) runs nothing.
        if (one_of(w, PYTHON_EVALS) &&
            (word_at(i - 1, "def") || (punct_at(i + 1, "=") && !punct_at(i + 2, "=")))) {
          return false;
        }
        if ((one_of(w, PYTHON_EVALS) && (!after_dot(i) || object_of(i) == "builtins")) ||
            w == "__builtins__") {
          evaluates = true;
          return true;
        }
        if (one_of(w, PYTHON_OS_RUNS) && punct_at(i + 1, "(")) {
          // os.system, or the system of a module loaded there and then
          // (__import__("os").system).
          const std::string_view object = object_of(i);
          return !after_dot(i) || object == "os" || object == "posix" || object == "pty" ||
                 punct_at(i - 2, ")");
        }
        return one_of(w, PYTHON_RUNS) || (w == "getattr" && literal_argument_names_run(i));
      case Interpreter::perl:
        if (w.starts_with("CORE::")) w = w.substr(w.rfind("::") + 2);  // CORE::system, CORE::GLOBAL::exec
        if (w == "eval") {
          evaluates = !punct_at(i + 1, "{");
          return evaluates;
        }
        if (w == "open") return open_runs_a_command(i);
        return one_of(w, PERL_RUNS) || w.starts_with("IPC::");
      case Interpreter::ruby:
        if (w == "open" && !after_dot(i)) return open_runs_a_command(i);
        if (!one_of(w, RUBY_EVALS)) return false;
        evaluates = w.ends_with("eval") || w == "binding";
        return true;
      case Interpreter::node:
        if (w == "binding" && object_of(i) == "process") return true;  // process.binding("spawn_sync")
        if (!one_of(w, NODE_RUNS) || (after_dot(i) && w == "eval")) return false;
        evaluates = w != "execSync" && w != "spawnSync" && w != "execFileSync";
        return w != "Function" || punct_at(i + 1, "(");
    }
    return false;
  }

  // unpack("m", $text), [hex].pack("H*"): text decoded.
  bool unpacks_text(size_t i) const {
    const std::string_view w = t_[i].text;
    if (w != "pack" && w != "unpack" && w != "unpack1") return false;
    const auto argument = literal_argument(i);
    return argument && one_of(*argument, TEXT_TEMPLATES);
  }

  // getattr(os, "system"): a run call's name given as text.
  bool literal_argument_names_run(size_t i) const {
    size_t nesting = 0;
    for (size_t j = i + 1; j < t_.size() && j < i + 16; ++j) {
      if (punct_at(j, "(")) ++nesting;
      if (punct_at(j, ")") && --nesting == 0) break;
      if (t_[j].kind == Tok::string &&
          (one_of(t_[j].text, PYTHON_OS_RUNS) || one_of(t_[j].text, PYTHON_EVALS))) {
        return true;
      }
    }
    return false;
  }

  // open(F, "cmd |"), open(my $f, "-|", ...), open("|cmd"): a pipe to or
  // from a command.
  bool open_runs_a_command(size_t i) const {
    for (size_t j = i + 1; j < t_.size() && j < i + 12 && t_[j].kind != Tok::separator; ++j) {
      if (t_[j].kind != Tok::string) continue;
      const std::string_view text = t_[j].text;
      if (text.starts_with("|") || text.ends_with("|") || text == "-|" || text == "|-") return true;
    }
    return false;
  }

  // A literal (or literals joined) in the code: kept, to be read as code
  // if the program evaluates text, and a run call's name given as text
  // (getattr(os, "system"), globalThis["ev" + "al"]) runs.
  void text_of_code(size_t i) {
    size_t after = i;
    std::optional<std::string> text = joined_literal(i, after);
    std::string_view whole = t_[i].text;
    if (after > i + 1 && text) {
      r_.made.push_back(std::move(*text));
      whole = r_.made.back();
      r_.strings.push_back(whole);
      for (size_t j = i; j < after; ++j) {
        if (t_[j].kind == Tok::string) r_.strings.push_back(t_[j].text);
      }
    } else {
      r_.strings.push_back(whole);
    }
    if (lang_ == Interpreter::perl && whole.starts_with("CORE::"))
      whole = whole.substr(whole.rfind("::") + 2);
    if (one_of(whole, TEXT_RUN_NAMES)) {
      r_.traits.runs_code = true;
      run_in_statement_ = true;
      r_.evaluates_text |= whole == "eval" || whole == "exec" || whole == "Function";
    }
  }

  // Names kept for the statements that follow: at most a few dozen.
  static void remember(std::vector<std::string_view>& names, std::string_view name) {
    if (!name.empty() && names.size() < 64 && !one_of(name, names)) names.push_back(name);
  }

  void statement(size_t begin, size_t end) {
    bool reads_input = false;
    bool fetches = false;
    bool decoded = false;
    bool runs = false;
    std::vector<std::string_view> targets;
    run_in_statement_ = false;
    for (size_t i = begin; i < end; ++i) {
      const Token& tok = t_[i];
      if (tok.kind == Tok::string && (i == begin || !(joins(i - 1) || (lang_ == Interpreter::python &&
                                                                       t_[i - 1].kind == Tok::string)))) {
        text_of_code(i);
      }
      if (tok.kind == Tok::pattern) r_.strings.push_back(tok.text);
      if (is_standard_input(i)) reads_input = true;
      if (tok.kind == Tok::word && !after_dot(i) && one_of(tok.text, tainted_)) reads_input = true;
      if (tok.kind == Tok::word && !after_dot(i) && one_of(tok.text, network_names_)) fetches = true;
      if (tok.kind == Tok::word && !after_dot(i) && one_of(tok.text, decoded_names_)) decoded = true;
      bool evaluates = false;
      if (runs_at(i, evaluates)) {
        runs = true;
        r_.traits.runs_code = true;
        r_.evaluates_text |= evaluates;
      }
      if (tok.kind == Tok::word) {
        // Which of this statement's words reach the network or decode.
        const ProgramTraits before = r_.traits;
        r_.traits.network = false;
        r_.traits.decodes = false;
        word(i, end);
        fetches |= r_.traits.network;
        decoded |= r_.traits.decodes;
        r_.traits.network |= before.network;
        r_.traits.decodes |= before.decodes;
      }
      if (tok.kind == Tok::word && one_of(tok.text, TEXT_BUILDERS)) r_.builds_text = true;
      // python's text[::-1]
      if (punct_at(i, ":") && punct_at(i + 1, ":") && punct_at(i + 2, "-") && word_at(i + 3, "1")) {
        r_.builds_text = true;
      }
      // The names a statement gives a value: x = ..., for x in ..., and
      // the names after the input's reading (a callback's parameter).
      if (tok.kind == Tok::word && punct_at(i + 1, "=") && !punct_at(i + 2, "=") && !punct_at(i + 2, "~") &&
          !punct_at(i + 2, ">") && (i == 0 || !punct_at(i - 1, "="))) {
        targets.push_back(tok.text);
      }
      if (word_at(i, "for") && i + 1 < end && t_[i + 1].kind == Tok::word) targets.push_back(t_[i + 1].text);
      if (reads_input && lang_ == Interpreter::node && tok.kind == Tok::word && !after_dot(i)) {
        targets.push_back(tok.text);
      }
      // perl's bare eval runs $_.
      if (lang_ == Interpreter::perl && word_at(i, "eval") && (i + 1 == end || punct_at(i + 1, "}")) &&
          one_of("_", tainted_)) {
        reads_input = true;
      }
    }
    runs |= run_in_statement_;
    if (reads_input && runs) r_.traits.runs_standard_input = true;
    // A statement that loads modules (import urllib.request, subprocess)
    // runs nothing yet.
    const bool loads =
        (lang_ == Interpreter::python && (word_at(begin, "import") || word_at(begin, "from"))) ||
        (lang_ == Interpreter::perl && (word_at(begin, "use") || word_at(begin, "no")));
    if (fetches && runs && !loads) r_.traits.runs_fetched = true;
    if (decoded && runs && !loads) r_.traits.runs_decoded = true;
    for (const auto name : targets) {
      if (reads_input) remember(tainted_, name);
      if (fetches) remember(network_names_, name);
      if (decoded) remember(decoded_names_, name);
    }
  }

  void word(size_t i, size_t end) {
    const std::string_view w = t_[i].text;
    switch (lang_) {
      case Interpreter::python:
        if ((w == "import" && i != from_import_at_) || w == "from") python_import(i, end);
        if ((w == "__import__" || w == "import_module") && punct_at(i + 1, "("))
          network_module(literal_argument(i));
        r_.traits.network |= one_of(w, PYTHON_NETWORK_CALLS);
        r_.traits.decodes |= one_of(w, PYTHON_DECODERS) && (w != "loads" || object_of(i) == "marshal");
        if (w == "decode" && object_of(i) == "codecs") r_.traits.decodes = true;
        break;
      case Interpreter::perl:
        if (w == "use" || w == "require") {
          if (i + 1 < end && t_[i + 1].kind == Tok::word) network_module(std::string(t_[i + 1].text));
          if (word_at(i + 1, "LWP::Simple")) {
            for (const std::string_view name : {"get", "getstore", "getprint", "mirror"})
              remember(network_names_, name);
          }
          break;
        }
        for (const auto m : PERL_NETWORK_PACKAGES) r_.traits.network |= is_within(w, m, "::");
        r_.traits.network |= one_of(w, PERL_NETWORK_CALLS);
        r_.traits.decodes |= one_of(w, PERL_DECODERS) || w.starts_with("IO::Uncompress") || unpacks_text(i);
        break;
      case Interpreter::ruby:
        if ((w == "require" || w == "require_relative" || w == "load") && !after_dot(i)) {
          const auto library = literal_argument(i);
          network_module(library);
          if (library == "open-uri") remember(network_names_, "open");  // Kernel#open of an address
        }
        r_.traits.network |= one_of(w, RUBY_NETWORK_NAMES) && !after_dot(i);
        if (w == "open" && object_of(i) == "URI") r_.traits.network = true;
        r_.traits.decodes |= one_of(w, RUBY_DECODERS) || unpacks_text(i);
        break;
      case Interpreter::node:
        // require, module.require, process.mainModule.require
        if (w == "require" && punct_at(i + 1, "(")) network_module(literal_argument(i));
        if (w == "import" && (punct_at(i + 1, "(") || (i + 1 < end && t_[i + 1].kind == Tok::string))) {
          network_module(literal_argument(i));
        }
        if (w == "from" && i + 1 < end && t_[i + 1].kind == Tok::string) {
          network_module(std::string(t_[i + 1].text));
        }
        r_.traits.network |= one_of(w, NODE_NETWORK_NAMES) &&
                             (!after_dot(i) || object_of(i) == "globalThis" || object_of(i) == "window");
        r_.traits.decodes |= one_of(w, NODE_DECODERS);
        break;
    }
  }

  Interpreter lang_;
  const std::vector<Token>& t_;
  Reading& r_;
  std::vector<std::string_view> tainted_;        // names given what the input holds
  std::vector<std::string_view> network_names_;  // names given a network module or what it fetched
  std::vector<std::string_view> decoded_names_;  // names given decoded text
  bool run_in_statement_ = false;
  size_t from_import_at_ = SIZE_MAX;
};

void read_into(Interpreter lang, std::string_view source, ProgramTraits& traits, int depth) {
  std::vector<Token> tokens;
  Lexer(lang, source, tokens, 0).run();
  Reading reading;
  Reader(lang, tokens, reading).run();
  traits.network |= reading.traits.network;
  traits.runs_code |= reading.traits.runs_code;
  traits.runs_standard_input |= reading.traits.runs_standard_input;
  traits.decodes |= reading.traits.decodes || (reading.evaluates_text && reading.builds_text);
  traits.runs_fetched |= reading.traits.runs_fetched;
  traits.runs_decoded |= reading.traits.runs_decoded || (reading.evaluates_text && reading.builds_text);
  // A program that evaluates text may evaluate any of its strings: they
  // are read as code too (exec("import urllib.request; ...")).
  if (!reading.evaluates_text || depth >= SUB_READING_DEPTH) return;
  for (const auto text : reading.strings) read_into(lang, text, traits, depth + 1);
}

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::optional<Interpreter> interpreter_named(std::string_view command_name) {
  const size_t slash = command_name.rfind('/');
  std::string_view name = slash == std::string_view::npos ? command_name : command_name.substr(slash + 1);
  static constexpr std::array<std::pair<std::string_view, Interpreter>, 9> names = {{
      {"pypy", Interpreter::python},
      {"pypy3", Interpreter::python},
      {"python", Interpreter::python},
      {"python2", Interpreter::python},
      {"python3", Interpreter::python},
      {"perl", Interpreter::perl},
      {"ruby", Interpreter::ruby},
      {"node", Interpreter::node},
      {"nodejs", Interpreter::node},
  }};
  for (const auto& [base, interpreter] : names) {
    if (name == base) return interpreter;
  }
  // A version after the name: python3.12, perl5.38, ruby3.2.
  for (const std::string_view base : {"python", "pypy", "perl", "ruby"}) {
    if (name.starts_with(base) && is_digits(name.substr(base.size()))) return interpreter_named(base);
  }
  return std::nullopt;
}

ProgramTraits read_program(Interpreter interpreter, std::string_view source) {
  ProgramTraits traits;
  read_into(interpreter, source, traits, 0);
  return traits;
}

namespace {

// "-" and the paths that name the standard input: a script read from there
// is the input's program.
bool is_standard_input_path(std::string_view path) {
  return path == "-" || path == "/dev/stdin" || path == "/dev/fd/0" || path == "/proc/self/fd/0";
}

// How one interpreter's options are decoded.
struct OptionRules {
  std::string_view code;        // letters whose value is the program (-c, -e)
  std::string_view with_value;  // letters that take a value (attached or next)
  std::string_view attached;    // letters whose value can only be attached, the rest of the word (-i.bak)
  std::string_view digits;      // letters followed by digits, if any (perl -l0, ruby -W2)
  std::string_view exits;       // letters that print and exit (-V, -h)
};

OptionRules rules_of(Interpreter interpreter) {
  switch (interpreter) {
    case Interpreter::python: return {"c", "mWX", "", "", "Vh"};
    case Interpreter::perl: return {"eE", "MmI", "iCxdDF", "l0", "vVh"};
    case Interpreter::ruby: return {"e", "rICEF", "xK", "W0T", "vh"};
    case Interpreter::node: return {"ep", "rC", "", "", "vh"};
  }
  return {};
}

// What an option that loads a module says, in the language's own words.
std::string loads(Interpreter interpreter, std::string_view module) {
  switch (interpreter) {
    case Interpreter::perl: {
      const std::string_view name = module.substr(0, module.find('='));
      return "use " + std::string(name) + ";\n";
    }
    case Interpreter::ruby: return "require '" + std::string(module) + "'\n";
    case Interpreter::node: return "require('" + std::string(module) + "');\n";
    case Interpreter::python: break;
  }
  return {};
}

}  // namespace

ProgramOrigin program_origin(Interpreter interpreter, std::span<const std::string> arguments) {
  const OptionRules rules = rules_of(interpreter);
  ProgramOrigin origin;
  std::string preamble;
  std::string code;
  bool has_code = false;
  bool loops_over_input = false;
  bool program_found = false;
  size_t i = 0;
  for (; i < arguments.size() && !program_found; ++i) {
    const std::string& arg = arguments[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "-" || arg.size() < 2 || arg[0] != '-') break;
    if (arg.starts_with("--")) {
      const size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      const bool attached = eq != std::string::npos;
      const auto value = [&]() -> std::string {
        if (attached) return arg.substr(eq + 1);
        return i + 1 < arguments.size() ? arguments[++i] : std::string();
      };
      if (name == "--version" || name == "--help") {
        origin.from = ProgramFrom::nothing;
        return origin;
      }
      if (interpreter == Interpreter::node && (name == "--eval" || name == "--print")) {
        code = value();
        has_code = true;
        program_found = true;
        continue;
      }
      if (interpreter == Interpreter::node && (name == "--require" || name == "--import" ||
                                               name == "--loader" || name == "--experimental-loader")) {
        preamble += loads(interpreter, value());
      } else if ((interpreter == Interpreter::python && name == "--check-hash-based-pycs") ||
                 (interpreter == Interpreter::node && name == "--conditions") ||
                 (interpreter == Interpreter::ruby &&
                  (name == "--encoding" || name == "--external-encoding"))) {
        if (!attached) value();
      }
      continue;
    }
    // A cluster of letters: -Bc CODE, -lne CODE, -MLWP::Simple.
    bool done_with_cluster = false;
    for (size_t k = 1; k < arg.size() && !done_with_cluster; ++k) {
      const char letter = arg[k];
      const std::string_view attached_value = std::string_view(arg).substr(k + 1);
      const auto value = [&]() -> std::string {
        if (!attached_value.empty()) return std::string(attached_value);
        return i + 1 < arguments.size() ? arguments[++i] : std::string();
      };
      if (rules.exits.find(letter) != std::string_view::npos) {
        origin.from = ProgramFrom::nothing;
        return origin;
      }
      if ((interpreter == Interpreter::perl || interpreter == Interpreter::ruby) &&
          (letter == 'n' || letter == 'p')) {
        loops_over_input = true;
      }
      // node -pe CODE: print, and evaluate the next word.
      if (interpreter == Interpreter::node && rules.code.find(letter) != std::string_view::npos &&
          !attached_value.empty() && attached_value.find_first_not_of(rules.code) == std::string_view::npos) {
        continue;
      }
      if (rules.code.find(letter) != std::string_view::npos) {
        // perl and ruby join several -e; python and node take one.
        if (has_code) code += "\n";
        code += value();
        has_code = true;
        done_with_cluster = true;
        if (interpreter == Interpreter::python || interpreter == Interpreter::node) {
          program_found = true;  // the words after it are the program's
        }
      } else if (interpreter == Interpreter::python && letter == 'm') {
        origin.from = ProgramFrom::module;
        origin.text = value();
        ++i;
        origin.program_arguments.assign(
            arguments.begin() + static_cast<std::ptrdiff_t>(std::min(i, arguments.size())), arguments.end());
        const auto& rest = origin.program_arguments;
        const bool decode_flag = std::any_of(rest.begin(), rest.end(), [](const std::string& a) {
          return a == "-d" || a == "-u" || a == "--decode";
        });
        origin.traits.decodes = decode_flag && (origin.text == "base64" || origin.text == "quopri" ||
                                                origin.text == "uu" || origin.text == "gzip");
        return origin;
      } else if (((letter == 'M' || letter == 'm') && interpreter == Interpreter::perl) ||
                 (letter == 'r' && interpreter != Interpreter::python)) {
        preamble += loads(interpreter, value());
        done_with_cluster = true;
      } else if (rules.with_value.find(letter) != std::string_view::npos) {
        value();
        done_with_cluster = true;
      } else if (rules.attached.find(letter) != std::string_view::npos) {
        done_with_cluster = true;
      } else if (rules.digits.find(letter) != std::string_view::npos) {
        while (k + 1 < arg.size() && std::isdigit(static_cast<unsigned char>(arg[k + 1])) != 0) ++k;
      }
    }
  }
  if (loops_over_input)
    preamble += interpreter == Interpreter::perl ? "$_ = <STDIN>;\n" : "$_ = STDIN.gets\n";
  if (!preamble.empty()) origin.traits = read_program(interpreter, preamble);
  if (has_code) {
    origin.from = ProgramFrom::argument;
    origin.text = preamble + code;
  } else if (i < arguments.size() && !is_standard_input_path(arguments[i])) {
    origin.from = ProgramFrom::script;
    origin.text = arguments[i];
    ++i;
  } else {
    origin.from = ProgramFrom::standard_input;
    if (i < arguments.size()) ++i;
  }
  if (i < arguments.size()) {
    origin.program_arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  }
  return origin;
}

ProgramTraits command_traits(Interpreter interpreter, std::span<const std::string> arguments) {
  const ProgramOrigin origin = program_origin(interpreter, arguments);
  ProgramTraits traits = origin.traits;
  if (origin.from == ProgramFrom::argument) {
    const ProgramTraits program = read_program(interpreter, origin.text);
    traits.network |= program.network;
    traits.runs_code |= program.runs_code;
    traits.runs_standard_input |= program.runs_standard_input;
    traits.decodes |= program.decodes;
    traits.runs_fetched |= program.runs_fetched;
    traits.runs_decoded |= program.runs_decoded;
  }
  return traits;
}

}  // namespace zek
