#include "engine/blocks.h"

#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>

#include "engine/geo.h"

namespace orvel {

namespace {

// Is the text before the first space exactly `code`? Avoids building a
// string for each of the millions of rows a world file has.
bool codeIs(const char* p, std::size_t n, const char* code) {
  const std::size_t k = std::strlen(code);
  if (n < k || std::memcmp(p, code, k) != 0) return false;
  return n == k || p[k] == ' ';
}

bool isHeader(const char* p, std::size_t n) {
  if (n == 0 || p[0] != '1') return false;
  return codeIs(p, n, "1") || codeIs(p, n, "16") || codeIs(p, n, "17");
}

bool startsWith1302(const char* p, std::size_t n) { return n >= 4 && std::memcmp(p, "1302", 4) == 0; }

// The airport code (the rule is in blocks.h) of a block of `count` rows,
// row(i) giving row i, `named` the rows that start with "1302" (the only
// ones that can name it besides the header), noted while the rows were
// cut so that the block is not scanned again.
template <class Row>
std::string codeOf(std::size_t count, const std::vector<uint32_t>& named, Row row,
                   std::vector<std::string_view>& t) {
  for (uint32_t i : named) {
    tokView(row(i), t);
    if (t.size() >= 3 && t[1] == "icao_code") return std::string(t[2]);
  }
  if (count) {
    tokView(row(0), t);
    if (t.size() >= 5) return std::string(t[4]);
  }
  return "";
}

// One block as it was read: its lines back to back, each ended by LF.
struct BlockBuf {
  std::string bytes;
  std::vector<std::size_t> starts;
  std::vector<uint32_t> named;  // rows starting "1302"
  std::size_t count() const { return starts.size(); }
  std::string_view view(std::size_t i) const {
    const std::size_t b = starts[i];
    const std::size_t e = (i + 1 < starts.size() ? starts[i + 1] : bytes.size()) - 1;
    return std::string_view(bytes).substr(b, e - b);
  }
  std::string line(std::size_t i) const { return std::string(view(i)); }
  void add(const char* p, std::size_t n) {
    if (startsWith1302(p, n)) named.push_back(static_cast<uint32_t>(starts.size()));
    starts.push_back(bytes.size());
    bytes.append(p, n);
    bytes += '\n';
  }
  void clear() {
    bytes.clear();
    starts.clear();
    named.clear();
  }
};

std::string codeOf(const BlockBuf& b, std::vector<std::string_view>& t) {
  return codeOf(b.count(), b.named, [&](std::size_t i) { return b.view(i); }, t);
}

// Reads the input in large pieces and hands out lines without their LF and
// one trailing CR. Returns false on a read error: the stream buffer reports
// one by throwing (file buffers do so for a failed read), the end of the
// input by delivering nothing.
template <class OnLine>
bool readLines(std::istream& in, OnLine onLine) {
  // A stream that failed to open reads as nothing: that is no empty file.
  std::streambuf* sb = in.rdbuf();
  if (!sb || !in) return false;
  // Not zero-filled: only what a read delivered is ever looked at.
  constexpr std::size_t kSize = 1 << 20;
  const std::unique_ptr<char[]> held(new char[kSize]);
  char* const data = held.get();
  std::string carry;
  auto emit = [&](const char* p, std::size_t n) {
    if (n && p[n - 1] == '\r') --n;
    return onLine(p, n);
  };
  for (;;) {
    std::streamsize got = 0;
    try {
      got = sb->sgetn(data, static_cast<std::streamsize>(kSize));
    } catch (...) {
      in.setstate(std::ios::badbit);
      return false;
    }
    if (got <= 0) break;
    const char* p = data;
    const char* end = p + got;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (!nl) {
        carry.append(p, static_cast<std::size_t>(end - p));
        break;
      }
      if (!carry.empty()) {
        carry.append(p, static_cast<std::size_t>(nl - p));
        if (!emit(carry.data(), carry.size())) return false;
        carry.clear();
      } else if (!emit(p, static_cast<std::size_t>(nl - p))) {
        return false;
      }
      p = nl + 1;
    }
  }
  if (!carry.empty() && !emit(carry.data(), carry.size())) return false;
  in.setstate(std::ios::eofbit);
  return true;
}

// The one cut shared by the writing and the read-only walk. `put` takes a
// row outside any block, `block` a finished block; either returns false to
// stop the walk.
template <class Put, class Block>
bool walk(std::istream& in, Put put, Block block) {
  BlockBuf b;
  bool open = false;
  bool ok = readLines(in, [&](const char* p, std::size_t n) {
    if (isHeader(p, n)) {
      if (open && !block(b)) return false;
      b.clear();
      open = true;
      b.add(p, n);
      return true;
    }
    if (!open) return put(p, n);
    if (codeIs(p, n, "99")) {
      open = false;
      if (!block(b)) return false;
      b.clear();
      return put(p, n);
    }
    b.add(p, n);
    return true;
  });
  if (!ok) return false;
  return !open || block(b);
}

// Output gathered into large writes; the first failure sticks. A plain
// growable array rather than a string: every line of a world file passes
// through it, and the string's out-of-line append per line cost more than
// the copy itself. Not zero-filled: only what was put in is written.
class Out {
 public:
  explicit Out(std::ostream& o) : o_(o) { reserve(kChunk + 4096); }
  std::size_t size() const { return size_; }
  const char* data() const { return data_.get(); }
  // A line and its LF.
  void line(const char* p, std::size_t n) {
    if (cap_ - size_ < n + 1) reserve(2 * (size_ + n + 1));
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
    data_[size_++] = '\n';
  }
  void add(const char* p, std::size_t n) {
    if (cap_ - size_ < n) reserve(2 * (size_ + n));
    std::memcpy(data_.get() + size_, p, n);
    size_ += n;
  }
  // Drops everything from `at` on (a block about to be written anew).
  void cut(std::size_t at) { size_ = at; }
  bool flushIfFull() { return size_ < kChunk || flush(); }
  bool flush() {
    // Whole chunks: the file's buffer hands a piece this large straight to
    // the descriptor rather than copying it once more.
    if (size_) o_.write(data_.get(), static_cast<std::streamsize>(size_));
    size_ = 0;
    return static_cast<bool>(o_);
  }

 private:
  void reserve(std::size_t want) {
    if (want <= cap_) return;
    std::unique_ptr<char[]> grown(new char[want]);
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    cap_ = want;
  }
  static constexpr std::size_t kChunk = 1 << 20;
  std::ostream& o_;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, cap_ = 0;
};

// The writing walk both rewriters share. Every line is copied once, into
// the output, as it is cut: rows outside blocks, and blocks without a
// function or turned away by the filter - most of a world file - are then
// already written. A block stays whole in the output until it ends (the
// output is only flushed between blocks); `wanted` gets the other blocks,
// their rows as views into the output from `at` on, and may cut the output
// back to `at` to write the block anew. Views stay valid until then.
template <class Wanted>
bool writeWalk(std::istream& in, std::ostream& out, bool hasFn, const CodeFilter& wants, Wanted wanted) {
  Out o(out);
  std::vector<std::string_view> t;
  std::vector<std::size_t> starts;  // of the open block's rows, from `at`
  std::vector<uint32_t> named;      // its rows starting "1302"
  std::vector<std::string_view> views;
  std::size_t at = 0;
  bool open = false;
  auto finish = [&]() {
    open = false;
    if (!hasFn) return true;
    // Rows end one before the next one starts (their LF); the last at the
    // output's end.
    const std::size_t count = starts.size();
    const char* base = o.data() + at;
    auto row = [&](std::size_t i) {
      const std::size_t e = (i + 1 < count ? starts[i + 1] : o.size() - at) - 1;
      return std::string_view(base + starts[i], e - starts[i]);
    };
    const std::string code = codeOf(count, named, row, t);
    if (wants && !wants(code)) return true;
    views.resize(count);
    for (std::size_t i = 0; i < count; ++i) views[i] = row(i);
    return wanted(code, views, at, o);
  };
  const bool ok = readLines(in, [&](const char* p, std::size_t n) {
    if (isHeader(p, n)) {
      if (open && !finish()) return false;
      if (!o.flushIfFull()) return false;
      open = true;
      at = o.size();
      starts.clear();
      named.clear();
    } else if (open && n >= 2 && p[0] == '9' && codeIs(p, n, "99")) {
      if (!finish()) return false;
    }
    if (open) {
      if (startsWith1302(p, n)) named.push_back(static_cast<uint32_t>(starts.size()));
      starts.push_back(o.size() - at);
      o.line(p, n);
      return true;
    }
    o.line(p, n);
    return o.flushIfFull();
  });
  if (!ok || (open && !finish())) return false;
  if (!o.flush()) return false;
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

bool forEachBlock(std::istream& in, std::ostream& out, const BlockFn& fn, bool& changed,
                  const CodeFilter& wants) {
  changed = false;
  std::vector<std::string> rows;
  return writeWalk(in, out, static_cast<bool>(fn), wants,
                   [&](const std::string& code, const std::vector<std::string_view>& views, std::size_t at, Out& o) {
                     rows.assign(views.begin(), views.end());
                     if (fn(code, rows)) changed = true;
                     // The rows as fn left them, whether it reported a change or not.
                     o.cut(at);
                     for (const std::string& r : rows) o.line(r.data(), r.size());
                     return true;
                   });
}

bool forEachBlockText(std::istream& in, std::ostream& out, const BlockTextFn& fn, bool& changed,
                      const CodeFilter& wants) {
  changed = false;
  std::string text;
  return writeWalk(in, out, static_cast<bool>(fn), wants,
                   [&](const std::string& code, const std::vector<std::string_view>& views, std::size_t at, Out& o) {
                     text.clear();
                     // Unchanged: whatever fn appended goes, the block stays as read.
                     if (!fn(code, views, text)) return true;
                     changed = true;
                     o.cut(at);
                     o.add(text.data(), text.size());
                     return true;
                   });
}

bool blockCodes(std::istream& in, std::vector<std::string>& codes) {
  std::vector<std::string_view> t;
  auto put = [](const char*, std::size_t) { return true; };
  auto block = [&](const BlockBuf& b) {
    codes.push_back(codeOf(b, t));
    return true;
  };
  return walk(in, put, block);
}

bool visitBlocks(std::istream& in, const BlockVisit& fn) {
  std::vector<std::string> rows;
  std::vector<std::string_view> t;
  auto put = [](const char*, std::size_t) { return true; };
  auto block = [&](const BlockBuf& b) {
    if (!fn) return true;
    rows.resize(b.count());
    for (std::size_t i = 0; i < b.count(); ++i) rows[i] = b.line(i);
    return fn(codeOf(b, t), rows);
  };
  return walk(in, put, block);
}

}  // namespace orvel
