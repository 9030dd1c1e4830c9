// Request lists as a viewer hangs them on its calls: a host list carrying a TERC block (one header
// cell) or a TEVL block (a run of cells), for the tests that ask the model what a viewer asks.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "voqhost/lists.h"
#include "voqhost/viewer_blocks.h"

namespace model_test {

// A new list of unnamed numbers (a position vector); returns its id.
inline int32_t number_list(const std::vector<int32_t>& numbers) {
  HostListRecord* list = nullptr;
  const int32_t id = host_list_create(&list, nullptr, 'L');
  for (int32_t n : numbers) host_list_insert_number(list, n, -1);
  return id;
}

// A list carrying a request block.
class Request {
 public:
  Request() { id_ = host_list_create(&list_, nullptr, 'L'); }
  ~Request() {
    list_->attachment = nullptr;
    host_list_delete_by_id(id_, 1, nullptr);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  int32_t id() const { return id_; }

 protected:
  void hang(ViewerTagBlock* block) {
    attachment_.tag_block = block;
    list_->attachment = &attachment_;
  }
  HostListRecord* list_ = nullptr;
  int32_t id_ = 0;
  ViewerAttachment attachment_;
  ViewerTagBlock block_;
};

// One header cell (TERC).
class HeaderRequest : public Request {
 public:
  explicit HeaderRequest(std::vector<int32_t> path, uint32_t flags = 0) : path_(std::move(path)) {
    record.flags = flags;
    record.address = path_.data();
    record.address_length = static_cast<int32_t>(path_.size());
    std::copy(kViewerInfoTag, kViewerInfoTag + 4, block_.tag);
    block_.info = &record;
    hang(&block_);
  }
  std::string text() const { return record.text ? std::string(record.text, record.text_length) : ""; }
  std::string unit() const { return std::string(record.size_unit, 3); }
  ViewerInfoRecord record;

 private:
  std::vector<int32_t> path_;
};

}  // namespace model_test
