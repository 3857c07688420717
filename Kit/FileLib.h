// Opened files, and reading a small file by path when the caller does not know which volume
// holds it.
#pragma once

#include "Kit.h"
#include "Uefi/SimpleFileSystem.h"

// An opened file (or volume root), closed on every way out.
class FileOwner {
 public:
  FileOwner() = default;
  ~FileOwner() { reset(); }
  FileOwner(const FileOwner &) = delete;
  FileOwner &operator=(const FileOwner &) = delete;

  EFI_FILE_PROTOCOL *get() const { return F_; }
  // For out-parameters: closes what is held and returns the slot to fill.
  EFI_FILE_PROTOCOL **out() {
    reset();
    return &F_;
  }
  void reset(EFI_FILE_PROTOCOL *F = nullptr) {
    if (F_ != nullptr && F_ != F) F_->Close(F_);
    F_ = F;
  }
  // Hands the open file to the caller.
  EFI_FILE_PROTOCOL *release() {
    EFI_FILE_PROTOCOL *F = F_;
    F_ = nullptr;
    return F;
  }
  EFI_FILE_PROTOCOL *operator->() const { return F_; }
  explicit operator bool() const { return F_ != nullptr; }

 private:
  EFI_FILE_PROTOCOL *F_ = nullptr;
};

// Reads up to *Size bytes of Path from the first file system that has the file and can read
// it; *Size is then the number of bytes read. EFI_NOT_FOUND when no volume has the file; the
// last failure otherwise (a volume that has it but cannot read it).
EFI_STATUS ReadFileFromAnyVolume(const CHAR16 *Path, VOID *Buffer, UINTN *Size);
