#include "store.hpp"

#include <bit>
#include <optional>

namespace quavora::ml::detail {
namespace {

constexpr std::string_view kMagic{"QMLBNDL\0", 8};
constexpr std::uint32_t kVersion = 1;

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void text(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
  }
  void shape(const Shape& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (std::size_t d : s) u64(d);
  }
  std::string take() { return std::move(out_); }

 private:
  void le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  std::string out_;
};

// Every read fails softly: after the first short read all values are 0 and ok() is false.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return pos_ == in_.size(); }
  std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
  std::uint64_t u64() { return le(8); }
  // A count of items that take at least `item_bytes` each: refused when they cannot fit.
  std::uint32_t count(std::size_t item_bytes) {
    std::uint32_t n = u32();
    if (n > (in_.size() - pos_) / item_bytes) fail();
    return ok_ ? n : 0;
  }
  std::string text() {
    std::uint32_t n = count(1);
    std::string s(in_.substr(pos_, n));
    pos_ += n;
    return s;
  }
  Shape shape() {
    Shape s(count(8));
    for (auto& d : s) d = u64();
    return s;
  }

 private:
  void fail() {
    ok_ = false;
    pos_ = in_.size();
  }
  std::uint64_t le(int bytes) {
    if (in_.size() - pos_ < static_cast<std::size_t>(bytes)) fail();
    if (!ok_) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t(static_cast<unsigned char>(in_[pos_++])) << (8 * i);
    return v;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void write_port(Writer& w, const Port& p) {
  w.text(p.name);
  w.u32(p.value);
  w.shape(p.shape);
}

Port read_port(Reader& r) {
  Port p;
  p.name = r.text();
  p.value = r.u32();
  p.shape = r.shape();
  return p;
}

}  // namespace

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string serialize_function(const Function& f, std::uint64_t key) {
  Writer body;
  body.text(f.name);
  body.text(f.opset);
  body.u32(f.line);
  body.u32(static_cast<std::uint32_t>(f.inputs.size()));
  for (const Port& p : f.inputs) write_port(body, p);
  body.u32(static_cast<std::uint32_t>(f.nodes.size()));
  for (const Node& n : f.nodes) {
    body.u8(static_cast<std::uint8_t>(n.op));
    body.u32(n.line);
    body.u32(static_cast<std::uint32_t>(n.args.size()));
    for (std::uint32_t a : n.args) body.u32(a);
    body.u32(static_cast<std::uint32_t>(n.ints.size()));
    for (std::int64_t i : n.ints) body.u64(static_cast<std::uint64_t>(i));
    body.u32(static_cast<std::uint32_t>(n.floats.size()));
    for (float v : n.floats) body.u32(std::bit_cast<std::uint32_t>(v));
    body.shape(n.shape);
  }
  body.u32(static_cast<std::uint32_t>(f.outputs.size()));
  for (const Port& p : f.outputs) write_port(body, p);
  std::string payload = body.take();

  Writer out;
  std::string bytes(kMagic);
  out.u32(kVersion);
  out.u64(key);
  out.u64(payload.size());
  bytes += out.take();
  bytes += payload;
  Writer tail;
  tail.u64(fnv1a(payload));
  return bytes + tail.take();
}

std::expected<Function, std::string> deserialize_function(std::string_view bytes, std::uint64_t key) {
  if (!bytes.starts_with(kMagic)) return std::unexpected("not a stored function");
  Reader head(bytes.substr(kMagic.size()));
  std::uint32_t version = head.u32();
  std::uint64_t stored_key = head.u64();
  std::uint64_t length = head.u64();
  constexpr std::size_t kHead = 8 + 4 + 8 + 8;
  if (!head.ok() || version != kVersion) return std::unexpected("stored function has another format");
  if (stored_key != key) return std::unexpected("stored function belongs to other model text");
  if (bytes.size() < kHead + 8 || length != bytes.size() - kHead - 8) return std::unexpected("stored function is cut short");
  std::string_view payload = bytes.substr(kHead, length);
  Reader check(bytes.substr(kHead + length));
  if (check.u64() != fnv1a(payload)) return std::unexpected("stored function is damaged");

  Reader r(payload);
  Function f;
  f.name = r.text();
  f.opset = r.text();
  f.line = r.u32();
  f.inputs.resize(r.count(12));
  for (Port& p : f.inputs) p = read_port(r);
  f.nodes.resize(r.count(17));
  for (Node& n : f.nodes) {
    n.op = static_cast<Op>(r.u8());
    n.line = r.u32();
    n.args.resize(r.count(4));
    for (auto& a : n.args) a = r.u32();
    n.ints.resize(r.count(8));
    for (auto& i : n.ints) i = static_cast<std::int64_t>(r.u64());
    n.floats.resize(r.count(4));
    for (auto& v : n.floats) v = std::bit_cast<float>(r.u32());
    n.shape = r.shape();
    if (static_cast<std::size_t>(n.op) >= kOpCount) return std::unexpected("stored function has an unknown operator");
  }
  f.outputs.resize(r.count(12));
  for (Port& p : f.outputs) p = read_port(r);
  if (!r.ok() || !r.at_end()) return std::unexpected("stored function is malformed");
  return f;
}

}  // namespace quavora::ml::detail
