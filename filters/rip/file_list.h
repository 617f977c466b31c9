// The file list of a manual duplex job: an INI-format file, section
// "FileList", keys "1", "2", ... in arrival order, each value the path of one
// spool file of the printer-control library. It is made on the first name,
// in the spool folder, with a unique name and mode 0600 for the job's owner,
// and handed to the manual-duplex program at the end of the job.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com.h"

// The printer-control library's spool folder ("$TMPDIR/prnctlx-UID").
std::string PrinterControlSpoolFolder();

class CFileList {
 public:
  // spoolFolder: names are taken only inside it. owner: the user name of the
  // job's owner (the list is given to that user when the filter runs as root).
  CFileList(std::string spoolFolder, std::string owner)
      : spoolFolder_(std::move(spoolFolder)), owner_(std::move(owner)) {}
  // Deletes the list and the files it names unless Release was called.
  ~CFileList();
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;

  // Adds a spool file. E_ACCESSDENIED for a name outside the spool folder
  // (or not a regular file of this user there); a failure to write the list.
  HRESULT Add(const std::u16string& name);
  bool empty() const { return files_.empty(); }
  // The list's path ("" until the first name).
  const std::string& path() const { return path_; }
  const std::vector<std::string>& files() const { return files_; }
  // Deletes the list file and the files it names.
  void Delete();
  // The list and its files now belong to the manual-duplex program.
  void Release();

 private:
  HRESULT Write();

  std::string spoolFolder_;
  std::string owner_;
  std::string path_;
  std::vector<std::string> files_;
};
