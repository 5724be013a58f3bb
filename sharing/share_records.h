#pragma once
// The two records of one upload: the manifest (TVLFile), which lists the parts that hold a file,
// and the share (TVLShare), the upload as its owner sees it, which also makes the share link a
// receiver opens it from. A share request owns one of each.
// Threads: the upload thread fills both before its part threads start; the part threads then
// only set entries of Parts, and every thread may read State, Error and the entries meanwhile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "sharing/result_codes.h"

namespace kv {

// The state of a share request (the ordinals are the names' positions).
enum TVLShareState : int32_t {
  vssPending = 0,
  vssInitializing = 1,
  vssChecking = 2,
  vssChecked = 3,
  vssPreparing = 4,
  vssRunning = 5,
  vssPaused = 6,
  vssStoped = 7,
  vssFinished = 8,
  vssDeleting = 9,
  vssDeletingFailed = 10,
  vssDeletingFinished = 11,
};

// The manifest of one upload.
class TVLFile final {
 public:
  // What Recipe holds when the parts hold the raw-deflated file.
  static constexpr std::string_view DeflateRawRecipe = "deflateRaw";

  TVLFile() = default;
  TVLFile(const TVLFile&) = delete;
  TVLFile& operator=(const TVLFile&) = delete;

  // The shared file's name without its folder.
  std::string Name;
  // The shared file's size in bytes, before compression.
  int64_t Size = 0;
  // How the stored bytes were made from the file: empty, or the one entry "deflateRaw".
  std::vector<std::string> Recipe;
  // The size of every part but the last.
  int64_t PartSize = 0;

  // Parts: one entry per part, "" until that part is stored.
  // Makes count empty entries. Requires: no other thread uses the entries meanwhile.
  void SetPartCount(int32_t count);
  [[nodiscard]] int32_t PartCount() const { return m_partCount; }
  // Entry index, or "" while it is unset. Any thread.
  [[nodiscard]] std::string Part(int32_t index) const;
  // Sets an unset entry once; false for an index out of range or an entry set before. Any
  // thread, each entry from the one thread that stored its part.
  bool SetPart(int32_t index, std::string_view name);
  // The entries that are set. Any thread.
  [[nodiscard]] int32_t UploadedPartCount() const;

  // The manifest text: compact JSON of "Name", "Size", "Recipe" (only when it holds an entry),
  // "PartSize" and "Parts", in this order. Any thread; a part being set meanwhile is written
  // either as "" or as its name.
  [[nodiscard]] std::string ToJSON() const;

 private:
  // An entry is written once: unset, then being written by one thread, then set.
  enum TEntryState : int32_t { esUnset, esWriting, esSet };
  struct TEntry {
    std::atomic<int32_t> State{esUnset};
    std::string Name;  // read only once State is esSet
  };

  std::unique_ptr<TEntry[]> m_parts;
  int32_t m_partCount = 0;
};

// The share of one upload: its state and error, where its manifest lies and the key that opens
// it. Key and the link are secrets: never logged, wiped when freed.
class TVLShare final {
 public:
  // The iterations of the password form of the link.
  static constexpr int32_t LinkPasswordIterations = 60000;

  TVLShare() = default;
  TVLShare(const TVLShare&) = delete;
  TVLShare& operator=(const TVLShare&) = delete;

  // The read URL of the manifest.
  const std::string& FileName() const { return m_fileName; }
  // The share key: 64 lower-case hexadecimal digits of an AES-256 key.
  std::string_view Key() const { return m_key; }
  // The link's password; empty for none.
  std::string_view Password() const { return m_password; }
  // Each setter stores a different value and then forgets the cached link; the same value
  // changes nothing.
  void SetFileName(std::string_view value);
  void SetKey(std::string_view value);
  void SetPassword(std::string_view value);

  TVLShareState State() const { return m_state.load(std::memory_order_acquire); }
  void SetState(TVLShareState state) { m_state.store(state, std::memory_order_release); }
  TVLErrorKind Error() const { return m_error.load(std::memory_order_acquire); }
  // Stores a different kind and sets State to vssStoped (even for vekNone): setting an error is
  // what stops a request. The same kind again changes nothing.
  void SetError(TVLErrorKind error);

  // The short link, when one was made.
  const std::string& ShortURL() const { return m_shortURL; }
  void SetShortURL(std::string_view value) { m_shortURL = value; }

  // The share link: base64url of the raw deflate (level 1) of {"VLV","FN","KY"}, or with a
  // password of {"VLV","SL","CN"}, the salted and encrypted form. Empty while Error is set;
  // otherwise the link made last, until FileName, Key or Password change. Throws TVLCryptoError
  // when the random generator fails. The thread that fills the share, or any thread after.
  [[nodiscard]] std::string GetLink();

 private:
  std::string m_fileName;
  TSecretString m_key;
  TSecretString m_password;
  std::atomic<TVLShareState> m_state{vssPending};
  std::atomic<TVLErrorKind> m_error{vekNone};
  std::string m_shortURL;
  TSecretString m_cachedLink;
};

}  // namespace kv
