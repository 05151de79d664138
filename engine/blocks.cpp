#include "engine/blocks.h"

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <ios>
#include <memory>
#include <mutex>
#include <thread>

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

// The text before the first space is 1, 16 or 17: asked of every row of a
// world file, so spelt out rather than as three codeIs.
inline bool isHeader(const char* p, std::size_t n) {
  if (n == 0 || p[0] != '1') return false;
  if (n == 1 || p[1] == ' ') return true;
  return (p[1] == '6' || p[1] == '7') && (n == 2 || p[2] == ' ');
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

constexpr std::size_t kChunk = 1 << 20;

// A buffer of output: lines as read, among them claimed blocks still to be
// worked out. Not zero-filled: only what was put in is ever read.
struct Piece {
  // A claimed block: bytes [at, end), its rows starting at rowStarts[first]
  // to rowStarts[first + count - 1], counted from at.
  struct Claimed {
    std::size_t at, end, first, count;
    std::string code;
  };
  std::unique_ptr<char[]> data;
  std::size_t cap = 0, size = 0;
  std::vector<Claimed> blocks;
  std::vector<std::size_t> rowStarts;
  void reserve(std::size_t want) {
    if (want <= cap) return;
    std::unique_ptr<char[]> grown(new char[want]);
    if (size) std::memcpy(grown.get(), data.get(), size);
    data = std::move(grown);
    cap = want;
  }
};

// The second stage of a rewrite: a thread that takes the output in file
// order, works out each claimed block with the block function and writes
// everything to the stream. The reading thread meanwhile cuts and copies the
// lines after it. So the block function runs on one thread at a time, on
// every claimed block in file order, and the stream is written by one
// thread only; a few pieces at most wait between the two, which bounds the
// memory. Started only when a file has a claimed block at all.
class Handover {
 public:
  Handover(std::ostream& out, const BlockTextFn& fn) : out_(out), fn_(fn) {}
  ~Handover() { (void)finish(true, false); }
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

  bool running() const { return worker_.joinable(); }
  void start() { worker_ = std::thread([this] { run(); }); }

  // Hands p over and gives back an empty piece to fill next. False when the
  // writing side has failed: nothing more is worth reading.
  bool push(Piece& p) {
    std::unique_lock<std::mutex> l(m_);
    room_.wait(l, [&] { return queue_.size() < kDepth || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(p));
    if (!spare_.empty()) {
      p = std::move(spare_.back());
      spare_.pop_back();
    } else {
      p = Piece{};
    }
    l.unlock();
    more_.notify_one();
    return true;
  }

  // Waits until everything handed over is written (or, abandoning, only
  // until the thread has stopped); false when anything failed. What the
  // block function threw is thrown again here, on the caller's thread.
  bool finish(bool abandon, bool rethrow = true) {
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = true;
      abandon_ = abandon_ || abandon;
    }
    more_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (error_ && rethrow) {
      std::exception_ptr e = error_;
      error_ = nullptr;
      std::rethrow_exception(e);
    }
    return !failed_;
  }

  // Whether a block function call reported a change; read after finish.
  bool changed() const { return changed_; }

 private:
  static constexpr std::size_t kDepth = 4;

  void run() {
    std::vector<std::string_view> views;
    std::string text;
    for (;;) {
      Piece p;
      bool skip = false;
      {
        std::unique_lock<std::mutex> l(m_);
        more_.wait(l, [&] { return !queue_.empty() || done_; });
        if (queue_.empty()) return;
        p = std::move(queue_.front());
        queue_.pop_front();
        skip = failed_ || abandon_;
      }
      room_.notify_one();
      bool ok = true;
      if (!skip) {
        try {
          ok = write(p, views, text);
        } catch (...) {
          std::lock_guard<std::mutex> l(m_);
          error_ = std::current_exception();
          ok = false;
        }
      }
      p.size = 0;
      p.blocks.clear();
      p.rowStarts.clear();
      std::lock_guard<std::mutex> l(m_);
      if (!ok) failed_ = true;
      spare_.push_back(std::move(p));
      if (!ok) room_.notify_all();
    }
  }

  // Writes the piece, its claimed blocks worked out. Bytes that go out as
  // they are go in as few writes as the changed blocks allow: a large write
  // goes from the piece straight to the file, a small one is copied first.
  bool write(const Piece& p, std::vector<std::string_view>& views, std::string& text) {
    const char* data = p.data.get();
    std::size_t from = 0;  // bytes from here to the block being looked at go out as read
    for (const Piece::Claimed& c : p.blocks) {
      const char* base = data + c.at;
      const std::size_t* starts = p.rowStarts.data() + c.first;
      const std::size_t end = c.end - c.at;
      views.resize(c.count);
      for (std::size_t i = 0; i < c.count; ++i) {
        const std::size_t e = (i + 1 < c.count ? starts[i + 1] : end) - 1;
        views[i] = std::string_view(base + starts[i], e - starts[i]);
      }
      text.clear();
      // Unchanged: whatever fn appended goes, the block goes out as read.
      if (!fn_(c.code, views, text)) continue;
      changed_ = true;
      if (c.at > from) out_.write(data + from, static_cast<std::streamsize>(c.at - from));
      out_.write(text.data(), static_cast<std::streamsize>(text.size()));
      from = c.end;
    }
    if (p.size > from) out_.write(data + from, static_cast<std::streamsize>(p.size - from));
    return static_cast<bool>(out_);
  }

  std::ostream& out_;
  const BlockTextFn& fn_;
  std::mutex m_;
  std::condition_variable more_, room_;
  std::deque<Piece> queue_;
  std::vector<Piece> spare_;
  bool done_ = false, abandon_ = false, failed_ = false;
  std::exception_ptr error_;
  bool changed_ = false;  // the worker's alone until it is joined
  std::thread worker_;
};

// Output gathered into large writes; the first failure sticks. A plain
// growable array rather than a string: every line of a world file passes
// through it, and the string's out-of-line append per line cost more than
// the copy itself. With a running handover the full buffers go to it
// instead of the stream.
class Out {
 public:
  explicit Out(std::ostream& o, Handover* pipe = nullptr) : o_(o), pipe_(pipe) { cur_.reserve(kChunk + 4096); }
  std::size_t size() const { return cur_.size; }
  const char* data() const { return cur_.data.get(); }
  // A line and its LF.
  void line(const char* p, std::size_t n) {
    if (cur_.cap - cur_.size < n + 1) cur_.reserve(2 * (cur_.size + n + 1));
    std::memcpy(cur_.data.get() + cur_.size, p, n);
    cur_.size += n;
    cur_.data[cur_.size++] = '\n';
  }
  // Drops everything from `at` on (a block about to be written anew).
  void cut(std::size_t at) { cur_.size = at; }
  bool flushIfFull() { return cur_.size < kChunk || flush(); }
  bool flush() {
    if (pipe_ && pipe_->running()) return cur_.size == 0 || handOver();
    // Whole chunks: the file's buffer hands a piece this large straight to
    // the descriptor rather than copying it once more.
    if (cur_.size) o_.write(cur_.data.get(), static_cast<std::streamsize>(cur_.size));
    cur_.size = 0;
    return static_cast<bool>(o_);
  }
  // Marks the block from `at` to the end of the buffer (rows at `starts`
  // from there) for the handover to work out, starting it if need be; the
  // buffer goes over when it is full, many blocks at a time.
  void claim(std::size_t at, const std::vector<std::size_t>& starts, const std::string& code) {
    if (!pipe_->running()) pipe_->start();
    cur_.blocks.push_back({at, cur_.size, cur_.rowStarts.size(), starts.size(), code});
    cur_.rowStarts.insert(cur_.rowStarts.end(), starts.begin(), starts.end());
  }

 private:
  bool handOver() {
    const bool ok = pipe_->push(cur_);
    cur_.reserve(kChunk + 4096);
    return ok;
  }
  std::ostream& o_;
  Handover* pipe_;
  Piece cur_;
};

// The cut both rewriters share. Every line is copied once, into the output,
// as it is cut: rows outside blocks, and blocks without a function or turned
// away by the filter - most of a world file - are then already written. A
// block stays whole in the output until it ends (the output is only flushed
// between blocks); `wanted` gets the other blocks, their rows as views into
// the output and as offsets `starts` from `at`, where the block begins, and
// may cut the output back to `at` to write the block anew or hand the
// output over with the block in it. False on a read error or a failed write.
template <class Wanted>
bool cutBlocks(std::istream& in, Out& o, bool hasFn, const CodeFilter& wants, Wanted wanted) {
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
    return wanted(code, views, at, static_cast<const std::vector<std::size_t>&>(starts), o);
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
  return o.flush();
}

}  // namespace

bool forEachBlock(std::istream& in, std::ostream& out, const BlockFn& fn, bool& changed,
                  const CodeFilter& wants) {
  changed = false;
  std::vector<std::string> rows;
  Out o(out);
  const bool ok = cutBlocks(in, o, static_cast<bool>(fn), wants,
                            [&](const std::string& code, const std::vector<std::string_view>& views, std::size_t at,
                                const std::vector<std::size_t>&, Out& o) {
                              rows.assign(views.begin(), views.end());
                              if (fn(code, rows)) changed = true;
                              // The rows as fn left them, whether it reported a change or not.
                              o.cut(at);
                              for (const std::string& r : rows) o.line(r.data(), r.size());
                              return true;
                            });
  if (!ok) return false;
  out.flush();
  return static_cast<bool>(out);
}

bool forEachBlockText(std::istream& in, std::ostream& out, const BlockTextFn& fn, bool& changed,
                      const CodeFilter& wants) {
  changed = false;
  // Claimed blocks are worked out on a second thread while this one reads
  // on (Handover); the stream is the handover's until it has finished.
  Handover pipe(out, fn);
  Out o(out, &pipe);
  const bool cut = cutBlocks(in, o, static_cast<bool>(fn), wants,
                             [&](const std::string& code, const std::vector<std::string_view>&, std::size_t at,
                                 const std::vector<std::size_t>& starts,
                                 Out& o) {
                               o.claim(at, starts, code);
                               return true;
                             });
  const bool wrote = pipe.finish(!cut);
  changed = pipe.changed();
  if (!cut || !wrote) return false;
  out.flush();
  return static_cast<bool>(out);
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
