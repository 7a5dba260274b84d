// Admission of uploads to the retained budget before their bodies are read.
#include <mutex>

#include <fmt/format.h>

#include "host/store.h"

namespace host {

UploadAdmission::~UploadAdmission() {
  if (store_ == nullptr) return;
  std::unique_lock lock(store_->mu_);
  store_->releaseAdmissionLocked(bytes_);
}

void Store::releaseAdmissionLocked(int64_t bytes) {
  admittedBytes_ -= bytes;
  roomFreed_.notify_all();
}

util::Result<UploadAdmission> Store::admitUpload(int64_t bytes, util::Duration wait, bool* busy) {
  *busy = false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::unique_lock lock(mu_);
  for (;;) {
    // Compared as differences so that no sum can overflow.
    while (bytes > maxRetainedUploadBytes_ - blobBytes_ - admittedBytes_ && evictOldestUnusedBlobLocked()) {
    }
    if (bytes <= maxRetainedUploadBytes_ - blobBytes_ - admittedBytes_) {
      admittedBytes_ += bytes;
      return UploadAdmission(this, bytes);
    }
    if (admittedBytes_ == 0) {
      // Only reserved uploads are left, and nothing being read will free room.
      return util::Error{fmt::format(
          "upload needs {} bytes with {} bytes already retained, but "
          "QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows at most {} bytes and every retained upload "
          "is in use",
          bytes, blobBytes_, maxRetainedUploadBytes_)};
    }
    if (roomFreed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      *busy = true;
      return util::Error{fmt::format(
          "cannot accept an upload of {} bytes now: uploads being read hold {} bytes and retained ones {} bytes "
          "of the {} bytes that QUORVANE_MAX_RETAINED_UPLOAD_BYTES allows; try again once they are done",
          bytes, admittedBytes_, blobBytes_, maxRetainedUploadBytes_)};
    }
  }
}

util::Result<std::string> Store::putBlob(std::string b, UploadAdmission admission) {
  Blob data = std::make_shared<const std::string>(std::move(b));
  std::unique_lock lock(mu_);
  // The room passes to the upload within one hold of the lock, so no other
  // upload can take it in between.
  releaseAdmissionLocked(admission.bytes_);
  admission.store_ = nullptr;
  return putBlobLocked(std::move(data));
}

}  // namespace host
