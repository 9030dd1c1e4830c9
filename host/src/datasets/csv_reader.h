// The CSV import's record reader: bounded fields and records, and input that is waited on while
// a signal may stop it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voqhost/csv.h"
#include "voqhost/interrupt.h"

// Reads CSV records from a file through a large buffer. A field is at most kCsvMaxField bytes and a
// record at most kCsvMaxRecord: input that never ends a line (a device, a runaway file) is refused
// at the bound with its line. A pipe, FIFO or device is read without blocking, waiting in poll()
// while it has nothing, so a signal is obeyed while it waits or reads; the import gives it a spool
// file to copy its bytes to, which the second pass reads, as such input cannot be read twice.
class CsvReader {
 public:
  CsvReader(const std::string& path, char delimiter, int spool = -1)
      : path_(path), delimiter_(delimiter), spool_(spool) {
    // Opened without waiting: a FIFO with no writer yet would block in open() itself.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
      regular_ = true;
    }
    // A file saved as "UTF-8 with a byte-order mark" begins with one: it is no part of the header.
    if (fd_ >= 0 && fill() && end_ >= 3 && std::memcmp(buffer_.get(), "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }
  // A reader of a regular file from byte `offset` on, which is a record's start; lines are counted
  // from 1 there. Reads nothing yet. When `stop` is given (the end of the records wanted), a read
  // takes no more than reaches it, and past it a little at a time: the last record ends soon after.
  CsvReader(const std::string& path, char delimiter, int64_t offset, int64_t stop = -1)
      : path_(path),
        delimiter_(delimiter),
        stop_(stop),
        buffer_(spare() ? std::move(spare()) : new_buffer()) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    regular_ = true;
    if (fd_ >= 0 && lseek(fd_, offset, SEEK_SET) != offset) {
      close(fd_);
      fd_ = -1;
    }
    base_ = offset;
  }
  ~CsvReader() {
    if (fd_ >= 0) close(fd_);
    if (!spare()) spare() = std::move(buffer_);
  }
  bool ok() const { return fd_ >= 0; }
  bool regular() const { return regular_; }
  // The bytes read so far and not yet taken (after the constructor: the file's first bytes, less a
  // UTF-8 byte-order mark), for a look at the file's encoding.
  std::string_view head() const { return std::string_view(buffer_.get() + pos_, end_ - pos_); }
  bool interrupted() const { return interrupted_; }
  int64_t line() const { return record_line_; }
  // The line breaks read so far, and the offset in the file of the next byte to take.
  int64_t lines_read() const { return line_ - 1; }
  int64_t offset() const { return base_ + static_cast<int64_t>(pos_); }
  const std::string& error() const { return error_; }

  // The next record's fields; false at the end of the file or on an error (error() not empty).
  // The strings of *fields are reused from record to record.
  bool next(std::vector<std::string>* fields) {
    std::size_t count = 0;
    record_line_ = line_;
    record_bytes_ = 0;
    if (pos_ == end_ && !fill()) return false;
    for (;;) {
      if (count == kCsvMaxFields) {
        error_ =
            "the line has more than " + std::to_string(kCsvMaxFields) + " fields, the most a line may have";
        return false;
      }
      if (count == fields->size()) fields->emplace_back();
      std::string& field = (*fields)[count++];
      field.clear();
      int c = peek();
      if (c == '"') {
        get();
        bool closed = false;
        while ((c = get()) >= 0) {
          if (c == '"') {
            if (peek() == '"') {
              get();
              field += '"';
              continue;
            }
            closed = true;
            break;
          }
          if (c == '\n') ++line_;
          field += static_cast<char>(c);
          if (field.size() > kCsvMaxField) return too_long(count);
        }
        if (!closed) {
          if (error_.empty()) error_ = "a quoted field is not closed";
          return false;
        }
        c = get();
        if (c >= 0 && c != delimiter_ && c != '\n' && c != '\r') {
          error_ = "text after a closing quote";
          return false;
        }
      } else {
        // An unquoted field: copy runs of ordinary bytes at once.
        for (;;) {
          if (pos_ == end_ && !fill()) {
            c = -1;
            break;
          }
          std::size_t start = pos_;
          while (pos_ < end_) {
            char ch = buffer_[pos_];
            if (ch == delimiter_ || ch == '\n' || ch == '\r') break;
            ++pos_;
          }
          field.append(buffer_.get() + start, pos_ - start);
          if (field.size() > kCsvMaxField) return too_long(count);
          if (pos_ < end_) {
            c = static_cast<unsigned char>(buffer_[pos_++]);
            break;
          }
        }
      }
      if (!error_.empty()) return false;  // a read failed, or a signal came
      record_bytes_ += field.size() + 1;
      if (record_bytes_ > kCsvMaxRecord) {
        error_ =
            "the line is longer than " + std::to_string(kCsvMaxRecord) + " bytes, the most a line may have";
        return false;
      }
      if (c < 0 || c == '\n' || c == '\r') {
        if (c == '\r' && peek() == '\n') get();
        ++line_;
        fields->resize(count);
        return true;
      }
    }
  }

 private:
  bool too_long(std::size_t column) {
    error_ = "the field of column " + std::to_string(column) + " is longer than " +
             std::to_string(kCsvMaxField) + " bytes, the most a field may have";
    return false;
  }
  int get() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  int peek() {
    if (pos_ == end_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_]);
  }
  bool fill() {
    base_ += static_cast<int64_t>(end_);
    pos_ = end_ = 0;
    if (!error_.empty()) return false;
    for (;;) {
      if (host_interrupted()) {
        interrupted_ = true;
        error_ = "interrupted";
        return false;
      }
      if (!regular_) {
        // A pipe, FIFO or device: wait for bytes (or a writer's end) a little at a time, looking at
        // the flag in between. A FIFO that no writer has opened yet reads as ended, so it is never
        // read before poll() says so.
        struct pollfd p {
          fd_, POLLIN, 0
        };
        if (poll(&p, 1, 100) <= 0 || p.revents == 0) continue;
      }
      std::size_t wanted = kSize;
      if (stop_ >= 0)
        wanted = std::min(kSize,
                          std::max(kPastStop, static_cast<std::size_t>(std::max<int64_t>(stop_ - base_, 0))));
      ssize_t n = read(fd_, buffer_.get(), wanted);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = std::error_code(errno, std::generic_category()).message();
        return false;
      }
      if (n > 0 && spool_ >= 0 && !write_all(spool_, buffer_.get(), static_cast<std::size_t>(n))) {
        error_ = "its copy in the WORK library cannot be written (" +
                 std::error_code(errno, std::generic_category()).message() + ")";
        return false;
      }
      end_ = static_cast<std::size_t>(n);
      return n > 0;
    }
  }
  static bool write_all(int fd, const char* data, std::size_t length) {
    while (length > 0) {
      ssize_t n = write(fd, data, length);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  static constexpr std::size_t kSize = 1 << 20;
  static constexpr std::size_t kPastStop = 1 << 14;  // a read past the stop
  static std::unique_ptr<char[]> new_buffer() { return std::make_unique_for_overwrite<char[]>(kSize); }
  // A buffer kept by a thread for its next reader: a thread that reads a file in many chunks takes a
  // new reader for each, and a fresh buffer's pages would be faulted in each time.
  static std::unique_ptr<char[]>& spare() {
    thread_local std::unique_ptr<char[]> buffer;
    return buffer;
  }
  std::string path_;
  char delimiter_;
  int64_t stop_ = -1;
  int fd_ = -1;
  int spool_ = -1;
  bool regular_ = false;
  bool interrupted_ = false;
  std::unique_ptr<char[]> buffer_ = new_buffer();
  std::size_t pos_ = 0, end_ = 0;
  int64_t base_ = 0;  // the offset in the file of buffer_[0]
  std::size_t record_bytes_ = 0;
  int64_t line_ = 1, record_line_ = 1;
  std::string error_;
};
