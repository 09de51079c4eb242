#include "model_package/model_package.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "quavora/common/sha256.hpp"
#include "quavora/common/strict_json.hpp"

namespace quavora::engine {
namespace {

namespace sj = strict_json;
using sj::detail::Fault;
using sj::detail::Reader;
using sj::detail::Step;

// ---- Descriptor ------------------------------------------------------------------------------
// The strict reader reads records; the descriptor also has a map (encodedFiles), a list (lanes)
// and a u32 (formatVersion). Those three members are read here with the reader's own pieces, so
// every failure keeps the reader's wording and position. To know what lies ahead, the text is
// outlined first: where each value of the upper levels begins and ends.

bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

struct Node {
  char kind = 0;  // '{', '[', '"', 'v' (other scalar), 0 (nothing there)
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the value; meaningful when complete
  bool complete = false;
  std::vector<std::size_t> children;                       // member values or elements, in text order
  std::vector<std::pair<std::size_t, std::size_t>> names;  // objects: each member's quoted name
};

// Scans no stricter than the reader between tokens; what it cannot scan the reader refuses too.
class Outline {
 public:
  explicit Outline(std::string_view text) : text_(text) { root_ = value(kDepth); }

  std::string_view text() const { return text_; }
  std::size_t root() const { return root_; }
  const Node& node(std::size_t id) const { return nodes_[id]; }

 private:
  // Levels scanned in detail: package, encodedFiles, entry, lanes (their elements as a whole).
  static constexpr int kDepth = 4;

  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  std::size_t value(int depth) {
    skip_blanks();
    const std::size_t id = nodes_.size();
    nodes_.push_back({.begin = at_});
    bool complete = false;
    char kind = 0;
    if (at_ < text_.size()) {
      kind = text_[at_];
      if (kind == '"') {
        complete = skip_string();
      } else if (kind == '{' || kind == '[') {
        complete = depth > 0 ? container(id, depth - 1) : skip_container();
      } else {
        kind = 'v';
        complete = skip_scalar();
      }
    }
    nodes_[id].kind = kind;
    nodes_[id].complete = complete;
    nodes_[id].end = at_;
    return id;
  }

  bool container(std::size_t id, int depth) {
    const char close = text_[at_] == '{' ? '}' : ']';
    ++at_;
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == close) {
      ++at_;
      return true;
    }
    for (;;) {
      if (close == '}') {
        skip_blanks();
        if (at_ == text_.size() || text_[at_] != '"') return false;
        const std::size_t name = at_;
        if (!skip_string()) return false;
        const std::size_t name_end = at_;
        skip_blanks();
        if (at_ == text_.size() || text_[at_] != ':') return false;
        ++at_;
        const std::size_t child = value(depth);
        nodes_[id].names.emplace_back(name, name_end);
        nodes_[id].children.push_back(child);
        if (!nodes_[child].complete) return false;
      } else {
        const std::size_t child = value(depth);
        nodes_[id].children.push_back(child);
        if (!nodes_[child].complete) return false;
      }
      skip_blanks();
      if (at_ == text_.size()) return false;
      if (text_[at_] == close) {
        ++at_;
        return true;
      }
      if (text_[at_] != ',') return false;
      ++at_;
    }
  }

  bool skip_string() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    at_ = text_.size();
    return false;
  }

  bool skip_container() {
    std::string open;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!skip_string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        open += c == '{' ? '}' : ']';
      } else if (c == '}' || c == ']') {
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
        if (open.empty()) return true;
      }
    }
    return false;
  }

  bool skip_scalar() {
    const std::size_t from = at_;
    const auto numeric = [](char c) {
      return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool number = numeric(text_[at_]);
    while (at_ < text_.size() && (number ? numeric(text_[at_]) : alpha(text_[at_]))) ++at_;
    return at_ > from;
  }

  std::string_view text_;
  std::vector<Node> nodes_;
  std::size_t root_ = 0;
  std::size_t at_ = 0;
};

// What the member kinds below need to find their value in the outline.
struct ReadContext {
  const Outline* outline = nullptr;
  std::size_t record = 0;  // the node of the record being read
};
thread_local ReadContext current;

class RecordScope {
 public:
  explicit RecordScope(std::size_t record) : saved_(current.record) { current.record = record; }
  ~RecordScope() { current.record = saved_; }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

 private:
  std::size_t saved_;
};

struct Name {
  std::string text;
};
constexpr auto kName = sj::shape<Name>("Name", sj::required<&Name::text, sj::String>("text"));

// A quoted member name as the reader reads it; none when the reader refuses it.
std::optional<std::string> member_name(std::string_view quoted) {
  auto name = sj::read("[" + std::string(quoted) + "]", kName);
  if (!name) return std::nullopt;
  return std::move(name->text);
}

// The value the reader reads for a record's member: the first one so named in an object, the
// one at `position` in an array.
const Node* member_node(std::string_view name, std::size_t position) {
  const Outline& outline = *current.outline;
  const Node& record = outline.node(current.record);
  if (record.kind == '[') {
    return position < record.children.size() ? &outline.node(record.children[position]) : nullptr;
  }
  if (record.kind != '{') return nullptr;
  for (std::size_t i = 0; i < record.children.size(); ++i) {
    const auto [from, to] = record.names[i];
    if (member_name(outline.text().substr(from, to - from)) == name) return &outline.node(record.children[i]);
  }
  return nullptr;
}

void place(Fault& fault, std::string_view text, std::size_t at) {
  const std::size_t newline = text.substr(0, at).rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  fault.line =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  fault.column = at - line_start;
}

// The descriptor's errors carry no member path.
Step unpathed(Step step) {
  if (!step) step.error().path.reset();
  return step;
}

// The reader's failure for a value of the wrong kind, with `expected` as its expected text.
// String::read refuses everything but strings (containers without consuming them); U64::read
// refuses strings. Both position the failure as the reader would for a map or a list.
Step wrong_kind(Reader& reader, const Node& node, std::string_view expected) {
  std::string text;
  std::uint64_t number = 0;
  Step step = node.kind == '"' ? sj::U64::read(reader, number) : sj::String::read(reader, text);
  if (step) return std::unexpected(Fault{.text = "invalid type, expected " + std::string(expected)});
  Fault& fault = step.error();
  if (!fault.syntax) {
    const std::size_t at = fault.text.rfind(", expected ");
    if (at != std::string::npos) fault.text = fault.text.substr(0, at) + ", expected " + std::string(expected);
  }
  return unpathed(std::move(step));
}

struct FormatVersion {
  using value_type = std::uint32_t;
  static Step read(Reader& reader, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (auto step = sj::U64::read(reader, value); !step) {
      Fault& fault = step.error();
      if (!fault.syntax && fault.text.ends_with(", expected u64")) fault.text.replace(fault.text.size() - 3, 3, "u32");
      return unpathed(std::move(step));
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      Fault fault{.text = "invalid value: integer `" + std::to_string(value) + "`, expected u32"};
      if (const Node* node = member_node("formatVersion", 0)) place(fault, current.outline->text(), node->end);
      return std::unexpected(std::move(fault));
    }
    out = static_cast<std::uint32_t>(value);
    return {};
  }
};

constexpr auto kLane =
    sj::shape<Lane>("Lane", sj::required<&Lane::index, sj::U64>("index"), sj::required<&Lane::file, sj::String>("file"),
                    sj::required<&Lane::size, sj::U64>("size"), sj::required<&Lane::sha256, sj::String>("sha256"));

struct LaneSlots {
  std::vector<Lane>* lanes;
  std::size_t next = 0;
};

Step read_next_lane(Reader& reader, void* slots) {
  auto& s = *static_cast<LaneSlots*>(slots);
  return sj::Nested<kLane>::read(reader, (*s.lanes)[s.next++]);
}

// A list read as a record with one member per element the outline found (one more when the
// list breaks off), so the elements are read in place with their own positions.
struct Lanes {
  using value_type = std::vector<Lane>;
  static Step read(Reader& reader, std::vector<Lane>& out) {
    const Node* node = member_node("lanes", 5);
    if (node == nullptr) return std::unexpected(Fault{.text = "invalid type, expected a sequence"});
    if (node->kind != '[') return wrong_kind(reader, *node, "a sequence");
    const Outline& outline = *current.outline;
    std::size_t count = 0;
    while (count < node->children.size() && outline.node(node->children[count]).complete) ++count;
    if (!node->complete) ++count;
    out.assign(count, Lane{});
    const std::vector<sj::detail::MemberView> members(count, {"", true, &read_next_lane});
    LaneSlots slots{&out};
    return sj::detail::read_record(reader, {"Lanes", members}, &slots);
  }
};

constexpr auto kEncodedFile = sj::shape<EncodedFile>(
    "EncodedFile", sj::required<&EncodedFile::file, sj::String>("file"),
    sj::required<&EncodedFile::encoding, sj::String>("encoding"),
    sj::required<&EncodedFile::sha256, sj::String>("sha256"),
    sj::required<&EncodedFile::uncompressed_size, sj::U64>("uncompressedSize"),
    sj::required<&EncodedFile::lane_count, sj::U64>("laneCount"), sj::required<&EncodedFile::lanes, Lanes>("lanes"));

// An entry is read on its own, from a copy of the text that keeps its lines and columns and
// wraps it in two lists so it sits as deep as in the package.
struct Inner {
  EncodedFile entry;
};
constexpr auto kInner = sj::shape<Inner>("Inner", sj::required<&Inner::entry, sj::Nested<kEncodedFile>>("entry"));
struct Outer {
  Inner inner;
};
constexpr auto kOuter = sj::shape<Outer>("Outer", sj::required<&Outer::inner, sj::Nested<kInner>>("inner"));

constexpr std::string_view kSyntaxTexts[] = {"EOF while parsing a list",
                                             "EOF while parsing an object",
                                             "EOF while parsing a string",
                                             "EOF while parsing a value",
                                             "expected `:`",
                                             "expected `,` or `]`",
                                             "expected `,` or `}`",
                                             "expected ident",
                                             "expected value",
                                             "invalid escape",
                                             "invalid number",
                                             "number out of range",
                                             "invalid unicode code point",
                                             "control character (\\u0000-\\u001F) found while parsing a string",
                                             "key must be a string",
                                             "lone leading surrogate in hex escape",
                                             "trailing comma",
                                             "trailing characters",
                                             "unexpected end of hex escape",
                                             "recursion limit exceeded"};

constexpr std::string_view kMemberNames[] = {"file",      "encoding", "sha256", "uncompressedSize",
                                             "laneCount", "lanes",    "index",  "size"};

// The reader's message without its member path. Syntax texts are fixed; data failures only
// happen below named members, whose names are known.
std::string_view without_path(std::string_view message) {
  for (const std::string_view text : kSyntaxTexts) {
    if (message == text) return message;
    if (message.size() > text.size() + 2 && message.ends_with(text) &&
        message.substr(message.size() - text.size() - 2, 2) == ": ") {
      return message.substr(message.size() - text.size());
    }
  }
  std::string_view rest = message;
  if (!rest.starts_with("[0][0]")) return message;
  rest.remove_prefix(6);
  for (;;) {
    if (rest.starts_with(": ")) return rest.substr(2);
    if (rest.starts_with('[')) {
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return message;
      rest.remove_prefix(close + 1);
      continue;
    }
    if (!rest.starts_with('.')) return message;
    const auto known = std::find_if(std::begin(kMemberNames), std::end(kMemberNames), [&](std::string_view name) {
      return rest.substr(1).starts_with(name) && rest.size() > name.size() + 1 &&
             std::string_view(".[:").find(rest[name.size() + 1]) != std::string_view::npos;
    });
    if (known == std::end(kMemberNames)) return message;
    rest.remove_prefix(known->size() + 1);
  }
}

// Splits " at line L column C" off a message.
std::string_view split_position(std::string_view message, std::size_t& line, std::size_t& column) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos) return message;
  const std::string_view tail = message.substr(at + 9);
  const std::size_t space = tail.find(" column ");
  if (space == std::string_view::npos) return message;
  const std::string_view l = tail.substr(0, space), c = tail.substr(space + 8);
  std::size_t lv = 0, cv = 0;
  if (std::from_chars(l.data(), l.data() + l.size(), lv).ptr != l.data() + l.size() || l.empty()) return message;
  if (std::from_chars(c.data(), c.data() + c.size(), cv).ptr != c.data() + c.size() || c.empty()) return message;
  line = lv;
  column = cv;
  return message.substr(0, at);
}

std::expected<EncodedFile, Fault> read_entry(std::size_t id) {
  const Outline& outline = *current.outline;
  const Node& node = outline.node(id);
  const std::string_view text = outline.text();
  const std::string_view before = text.substr(0, node.begin);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t newline = before.rfind('\n');
  const std::size_t column = newline == std::string_view::npos ? before.size() : before.size() - newline - 1;

  // "[[" in front, then as many line feeds and blanks as keep the entry where it was.
  std::string copy = "[[";
  if (lines == 0) {
    copy.append(column - std::min<std::size_t>(column, 2), ' ');
  } else {
    copy.append(lines, '\n');
    copy.append(column, ' ');
  }
  // A whole object or list ends the copy; anything else fails as an entry, perhaps only at the
  // next byte, so the rest of the text stays.
  if (node.complete && (node.kind == '{' || node.kind == '[')) {
    copy.append(text.substr(node.begin, node.end - node.begin));
    copy += "]]";
  } else {
    copy.append(text.substr(node.begin));
  }

  const RecordScope scope(id);
  auto read = sj::read(copy, kOuter);
  if (read) return std::move(read->inner.entry);
  Fault fault{.syntax = read.error().syntax};
  const std::string_view head = split_position(read.error().message, fault.line, fault.column);
  fault.text = without_path(head);
  return std::unexpected(std::move(fault));
}

// The map is read entry by entry as the outline lists them, repeated keys included; then the
// reader goes over the whole of it (as a record without members) for what lies between them.
struct EncodedFilesKind {
  using value_type = EncodedFiles;
  static Step read(Reader& reader, EncodedFiles& out) {
    const Node* node = member_node("encodedFiles", 1);
    if (node == nullptr) return std::unexpected(Fault{.text = "invalid type, expected a map"});
    if (node->kind != '{') return wrong_kind(reader, *node, "a map");
    const Outline& outline = *current.outline;
    std::unordered_map<std::string, std::size_t> places;
    for (std::size_t i = 0; i < node->children.size(); ++i) {
      const auto [from, to] = node->names[i];
      auto key = member_name(outline.text().substr(from, to - from));
      const Node& value = outline.node(node->children[i]);
      // Without a value in front the reader's own failure below is the one.
      if (!key || value.kind == 0 || value.end == value.begin) break;
      auto entry = read_entry(node->children[i]);
      if (!entry) return std::unexpected(std::move(entry.error()));
      const auto [slot, added] = places.try_emplace(*key, out.size());
      if (added) {
        out.emplace_back(std::move(*key), std::move(*entry));
      } else {
        out[slot->second].second = std::move(*entry);
      }
    }
    int unused = 0;
    return unpathed(sj::detail::read_record(reader, {"EncodedFiles", {}}, &unused));
  }
};

constexpr auto kModelPackage =
    sj::shape<ModelPackage>("ModelPackage", sj::required<&ModelPackage::format_version, FormatVersion>("formatVersion"),
                            sj::required<&ModelPackage::encoded_files, EncodedFilesKind>("encodedFiles"));

// ---- Paths -----------------------------------------------------------------------------------

// The names of a path read component by component; nullopt when one is not a plain name.
std::optional<std::vector<std::string_view>> plain_names(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> names;
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    if (name.empty()) continue;
    if (name == "." && !first) continue;
    if (name == "." || name == "..") return std::nullopt;
    names.push_back(name);
    first = false;
  }
  return names;
}

bool is_plain_name(std::string_view name) {
  const auto names = plain_names(name);
  return names && names->size() == 1;
}

bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// ---- Files -----------------------------------------------------------------------------------

constexpr std::size_t kHashBlock = 4 * 1024 * 1024;
constexpr std::size_t kPassBytes = 4 * 1024 * 1024;
constexpr std::size_t kLaneReadBuffer = 8 * 1024;

std::string system_text(int error = errno) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes now; the close error's text, if any.
  std::optional<std::string> close() {
    if (fd_ < 0) return std::nullopt;
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0 && errno != EINTR) return system_text();
    return std::nullopt;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_;
};

std::expected<Fd, std::string> open_for_reading(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_text());
  return Fd(fd);
}

// Reads up to `size` bytes; fewer only at the end of the file.
std::expected<std::size_t, std::string> read_some(int fd, unsigned char* out, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, out, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_text());
  }
}

std::expected<void, std::string> write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_text());
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  std::array<unsigned char, 64 * 1024> block;
  for (;;) {
    auto n = read_some(fd->get(), block.data(), block.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return bytes;
    bytes.append(reinterpret_cast<const char*>(block.data()), *n);
  }
}


std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
  auto fd = open_for_reading(path);
  if (!fd) return std::unexpected(fd.error());
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(kHashBlock);
  Sha256 sha;
  for (;;) {
    auto n = read_some(fd->get(), block.get(), kHashBlock);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return sha.hex();
    sha.update(block.get(), *n);
  }
}

// ---- Lane streams ----------------------------------------------------------------------------

// One lane file decompressed as a byte stream of one or more zstd frames.
class LaneStream {
 public:
  static std::expected<LaneStream, std::string> open(const std::filesystem::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return std::unexpected(fd.error());
    LaneStream lane;
    lane.fd_ = std::move(*fd);
    lane.stream_.reset(ZSTD_createDStream());
    if (!lane.stream_) return std::unexpected(std::string(ZSTD_getErrorString(ZSTD_error_memory_allocation)));
    if (const std::size_t rc = ZSTD_initDStream(lane.stream_.get()); ZSTD_isError(rc)) {
      return std::unexpected(std::string(ZSTD_getErrorName(rc)));
    }
    lane.input_ = std::make_unique_for_overwrite<unsigned char[]>(kLaneReadBuffer);
    return lane;
  }

  std::expected<void, std::string> read_exact(unsigned char* out, std::size_t size) {
    while (size > 0) {
      auto n = read(out, size);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return std::unexpected(std::string("failed to fill whole buffer"));
      out += *n;
      size -= *n;
    }
    return {};
  }

 private:
  struct FreeStream {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
  };
  enum class State { reading, past_end, finished };

  // Some decompressed bytes; 0 once the data ends after a whole frame.
  std::expected<std::size_t, std::string> read(unsigned char* out, std::size_t size) {
    // The first round feeds no input, so output zstd still holds comes out first.
    bool first = true;
    for (;;) {
      if (state_ == State::finished) return 0;
      if (state_ == State::past_end) {
        if (!finished_frame_) return std::unexpected(std::string("incomplete frame"));
        state_ = State::finished;
        return 0;
      }
      ZSTD_inBuffer in{input_.get() + pos_, 0, 0};
      if (!first) {
        if (pos_ == filled_) {
          auto n = read_some(fd_.get(), input_.get(), kLaneReadBuffer);
          if (!n) return std::unexpected(n.error());
          pos_ = 0;
          filled_ = *n;
        }
        in = {input_.get() + pos_, filled_ - pos_, 0};
        if (in.size == 0) {
          state_ = State::past_end;
          continue;
        }
        if (finished_frame_) {
          ZSTD_DCtx_reset(stream_.get(), ZSTD_reset_session_only);
          finished_frame_ = false;
        }
      }
      first = false;
      ZSTD_outBuffer dst{out, size, 0};
      const std::size_t hint = ZSTD_decompressStream(stream_.get(), &dst, &in);
      if (ZSTD_isError(hint)) return std::unexpected(std::string(ZSTD_getErrorName(hint)));
      if (hint == 0) finished_frame_ = true;
      pos_ += in.pos;
      if (dst.pos > 0) return dst.pos;
    }
  }

  Fd fd_;
  std::unique_ptr<ZSTD_DStream, FreeStream> stream_;
  std::unique_ptr<unsigned char[]> input_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
  State state_ = State::reading;
  bool finished_frame_ = false;
};

// Byte i of lane k goes to k + i * L. Lanes are never more than one byte apart, the longer first.
template <std::size_t L>
std::size_t interleave(const unsigned char* const* lanes, const std::size_t* counts, unsigned char* out) {
  const std::size_t rows = counts[L - 1];
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t k = 0; k < L; ++k) out[i * L + k] = lanes[k][i];
  }
  std::size_t size = rows * L;
  for (std::size_t k = 0; k < L && counts[k] > rows; ++k) out[size++] = lanes[k][rows];
  return size;
}

std::size_t interleave(std::size_t lane_count, const unsigned char* const* lanes, const std::size_t* counts,
                       unsigned char* out) {
  switch (lane_count) {
    case 2:
      return interleave<2>(lanes, counts, out);
    case 4:
      return interleave<4>(lanes, counts, out);
    case 8:
      return interleave<8>(lanes, counts, out);
    default:
      break;
  }
  const std::size_t rows = counts[lane_count - 1];
  std::size_t size = 0;
  for (std::size_t i = 0; i <= rows; ++i) {
    for (std::size_t k = 0; k < lane_count && i < counts[k]; ++k) out[size++] = lanes[k][i];
  }
  return size;
}

// ---- Decoding --------------------------------------------------------------------------------

std::string unsafe_path(std::string_view path) { return "Unsafe model-package path: " + std::string(path); }

std::expected<void, std::string> verify_lane(const std::filesystem::path& path, const Lane& lane) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(system_text());
  const std::string failed = "Encoded model lane " + lane.file + " failed verification.";
  if (static_cast<std::uint64_t>(info.st_size) != lane.size) return std::unexpected(failed);
  auto digest = sha256_of_file(path);
  if (!digest) return std::unexpected(digest.error());
  if (*digest != lane.sha256) return std::unexpected(failed);
  return {};
}

// A directory on the way from the root to the output that is a symbolic link would take the
// output elsewhere.
bool parents_stay_inside(const std::filesystem::path& root, std::span<const std::string_view> names) {
  std::filesystem::path at = root;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at /= names[i];
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return true;  // created below as real directories
    if (S_ISLNK(info.st_mode)) return false;
  }
  return true;
}

// Whether the output already holds the rebuilt file.
std::expected<bool, std::string> already_in_place(const std::filesystem::path& output, const EncodedFile& entry) {
  struct stat info {};
  if (::stat(output.c_str(), &info) != 0) return false;
  if (static_cast<std::uint64_t>(info.st_size) != entry.uncompressed_size) return false;
  auto digest = sha256_of_file(output);
  if (!digest) return std::unexpected(digest.error());
  return *digest == entry.sha256;
}

std::expected<void, std::string> decode_entry(const std::filesystem::path& root, const std::string& key,
                                              const EncodedFile& entry,
                                              const std::unordered_set<std::string_view>& lane_files,
                                              DecodeResult& result) {
  if (!is_safe_relative_path(key)) return std::unexpected(unsafe_path(key));
  if (entry.file != key) return std::unexpected("Encoded graph descriptor mismatch for " + key + ".");
  if (entry.encoding != "byte-shuffle-zstd-v1" && entry.encoding != "byte-shuffle-zstd-v2") {
    return std::unexpected("Unsupported model encoding: " + entry.encoding);
  }
  const std::uint64_t lane_count = entry.lane_count;
  if ((lane_count != 2 && lane_count != 4 && lane_count != 8) || lane_count != entry.lanes.size()) {
    return std::unexpected(std::string("Encoded model lane count is invalid."));
  }
  if (!is_safe_relative_path(entry.file)) return std::unexpected(unsafe_path(entry.file));
  const auto names = plain_names(entry.file);
  // Rebuilding over a lane of the package would destroy it and then delete the result.
  if (names->size() == 1 && lane_files.contains(names->front())) return std::unexpected(unsafe_path(entry.file));
  if (!is_sha256_text(entry.sha256)) {
    return std::unexpected(std::string("Model-package SHA-256 descriptor is invalid."));
  }

  std::vector<const Lane*> by_index;
  for (const Lane& lane : entry.lanes) by_index.push_back(&lane);
  std::stable_sort(by_index.begin(), by_index.end(), [](const Lane* a, const Lane* b) { return a->index < b->index; });
  std::vector<std::filesystem::path> lane_paths;
  for (std::size_t i = 0; i < by_index.size(); ++i) {
    const Lane& lane = *by_index[i];
    if (lane.index != i) return std::unexpected(std::string("Encoded model lane order is invalid."));
    if (!is_plain_name(lane.file)) return std::unexpected(unsafe_path(lane.file));
    if (!is_sha256_text(lane.sha256)) {
      return std::unexpected(std::string("Model-package SHA-256 descriptor is invalid."));
    }
    lane_paths.push_back(root / lane.file);
    if (auto verified = verify_lane(lane_paths.back(), lane); !verified) return verified;
  }

  std::filesystem::path output = root;
  for (const std::string_view name : *names) output /= name;
  if (!parents_stay_inside(root, *names)) return std::unexpected(unsafe_path(key));
  std::error_code ec;
  std::filesystem::create_directories(output.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());

  auto in_place = already_in_place(output, entry);
  if (!in_place) return std::unexpected(in_place.error());
  if (!*in_place) {
    const std::filesystem::path temporary = temporary_output_path(output);
    ::unlink(temporary.c_str());
    auto rebuilt = rebuild_encoded_file(lane_paths, entry, temporary);
    struct stat info {};
    if (rebuilt && ::stat(output.c_str(), &info) == 0 && ::unlink(output.c_str()) != 0) {
      rebuilt = std::unexpected(system_text());
    }
    if (rebuilt && ::rename(temporary.c_str(), output.c_str()) != 0) rebuilt = std::unexpected(system_text());
    if (!rebuilt) {
      ::unlink(temporary.c_str());
      return rebuilt;
    }
  }

  for (const Lane& lane : entry.lanes) {
    if (::unlink((root / lane.file).c_str()) != 0) return std::unexpected(system_text());
    ++result.removed_transport_files;
  }
  result.decoded_files.push_back(key);
  return {};
}

}  // namespace

std::expected<ModelPackage, std::string> read_model_package(std::string_view bytes) {
  const Outline outline(bytes);
  const ReadContext saved = std::exchange(current, ReadContext{&outline, outline.root()});
  auto package = sj::read(bytes, kModelPackage);
  current = saved;
  if (package) return std::move(*package);
  std::size_t line = 0, column = 0;
  const std::string_view message = package.error().message;
  const std::string_view head = split_position(message, line, column);
  std::string text(without_path(head));
  if (head.size() != message.size()) text += message.substr(head.size());
  return std::unexpected(std::move(text));
}

bool is_safe_relative_path(std::string_view path) {
  return path.find('\\') == std::string_view::npos && plain_names(path).has_value();
}

std::filesystem::path temporary_output_path(const std::filesystem::path& output) {
  std::filesystem::path temporary = output;
  temporary.replace_extension("pt." + std::to_string(::getpid()) + ".tmp");
  return temporary;
}

std::expected<void, std::string> rebuild_encoded_file(std::span<const std::filesystem::path> lanes,
                                                      const EncodedFile& file, const std::filesystem::path& output) {
  const std::size_t lane_count = lanes.size();
  if (lane_count == 0 || lane_count != file.lane_count) {
    return std::unexpected(std::string("Encoded model lane count is invalid."));
  }
  std::vector<LaneStream> streams;
  streams.reserve(lane_count);
  for (const auto& path : lanes) {
    auto stream = LaneStream::open(path);
    if (!stream) return std::unexpected(stream.error());
    streams.push_back(std::move(*stream));
  }

  const std::uint64_t size = file.uncompressed_size;
  std::vector<std::uint64_t> remaining(lane_count);
  for (std::size_t k = 0; k < lane_count; ++k) remaining[k] = size / lane_count + (k < size % lane_count ? 1 : 0);

  Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return std::unexpected(system_text());

  // One pass: each lane's share, then the interleaved output (at most 4 MiB of each).
  const std::size_t share = static_cast<std::size_t>(std::min<std::uint64_t>(kPassBytes / lane_count, remaining[0]));
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(2 * share * lane_count);
  unsigned char* const pass = buffer.get() + share * lane_count;
  std::vector<const unsigned char*> lane_bytes(lane_count);
  std::vector<std::size_t> counts(lane_count);
  for (std::size_t k = 0; k < lane_count; ++k) lane_bytes[k] = buffer.get() + k * share;

  Sha256 sha;
  while (remaining[0] > 0) {
    for (std::size_t k = 0; k < lane_count; ++k) {
      counts[k] = static_cast<std::size_t>(std::min<std::uint64_t>(remaining[k], share));
      if (auto read = streams[k].read_exact(buffer.get() + k * share, counts[k]); !read) return read;
      remaining[k] -= counts[k];
    }
    const std::size_t bytes = interleave(lane_count, lane_bytes.data(), counts.data(), pass);
    sha.update(pass, bytes);
    if (auto written = write_all(out.get(), pass, bytes); !written) return written;
  }
  if (auto error = out.close()) return std::unexpected(*error);
  if (sha.hex() != file.sha256) {
    return std::unexpected(std::string("Reconstructed native graph failed SHA-256 verification."));
  }
  return {};
}

std::expected<DecodeResult, std::string> decode_model_package(const std::filesystem::path& model_root) {
  auto bytes = read_whole_file(model_root / kModelPackageDescriptor);
  if (!bytes) return std::unexpected(bytes.error());
  auto package = read_model_package(*bytes);
  if (!package) return std::unexpected(package.error());
  if (package->format_version != kModelPackageFormat) {
    return std::unexpected("Model package format " + std::to_string(package->format_version) +
                           " cannot be decoded by format " + std::to_string(kModelPackageFormat) + ".");
  }
  if (package->encoded_files.empty()) {
    return std::unexpected(std::string("Model package has no encoded native graphs."));
  }

  std::unordered_set<std::string_view> lane_files;
  for (const auto& [key, entry] : package->encoded_files) {
    for (const Lane& lane : entry.lanes) lane_files.insert(lane.file);
  }
  DecodeResult result;
  for (const auto& [key, entry] : package->encoded_files) {
    if (auto done = decode_entry(model_root, key, entry, lane_files, result); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return result;
}

std::expected<std::string, std::string> write_decode_summary(const std::expected<DecodeResult, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  std::string text = "{\"decodedFiles\":[";
  for (std::size_t i = 0; i < result->decoded_files.size(); ++i) {
    if (i > 0) text += ',';
    text += nlohmann::json(result->decoded_files[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  text += "],\"removedTransportFiles\":" + std::to_string(result->removed_transport_files) + "}";
  return text;
}

std::expected<std::string, std::string> run_decode_model(const std::filesystem::path& model_root) {
  return write_decode_summary(decode_model_package(model_root));
}

}  // namespace quavora::engine
