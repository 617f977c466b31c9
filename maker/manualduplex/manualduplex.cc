// The manual-duplex program: started for a manual duplex job once its first
// sides are printed, with the printer's name, the duplex module's name, the
// language of its messages and the job's file list (an INI file, section
// "FileList", keys 1, 2, ... naming the spool files of the second sides in
// the order the turned stack takes them). On a terminal it asks the user to
// turn the stack and press Enter; then it sends the second sides to the
// printer's destination, which the print system gives in
// XPSPRINT_SECOND_SIDES (with XPSPRINT_SECOND_SIDES_NOW set it sends them
// without asking). The spool files and the list are deleted afterwards, and
// also when the user cancels.
//
//   manualduplex PRINTER MODULE LANGID FILELIST
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "manualduplex: %s\n", what.c_str());
  return 1;
}

// The files of the list, in key order; false when it cannot be read.
bool ReadFileList(const std::string& path, std::vector<std::string>* files) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<long, std::string> byKey;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inSection = line == "[FileList]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    char* end = nullptr;
    long key = std::strtol(line.c_str(), &end, 10);
    if (end != line.c_str() + eq || key < 1) continue;
    byKey[key] = line.substr(eq + 1);
  }
  for (const auto& entry : byKey) files->push_back(entry.second);
  return true;
}

std::string ReadAll(const std::string& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return s.str();
}

// The second sides as one document: PDF pages gathered into one PDF, PWG
// Raster pages into one stream, anything else joined as it stands.
bool Join(const std::vector<std::string>& files, const std::string& destination, std::string* fault) {
  bool ok = true;
  const std::string first = ReadAll(files[0], &ok);
  if (!ok) {
    *fault = files[0] + ": cannot be read";
    return false;
  }
  if (first.compare(0, 5, "%PDF-") == 0) {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper pages(out);
    std::vector<std::unique_ptr<QPDF>> inputs;
    for (const std::string& f : files) {
      inputs.emplace_back(new QPDF());
      inputs.back()->processFile(f.c_str());
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*inputs.back()).getAllPages())
        pages.addPage(page, false);
    }
    QPDFWriter writer(out, destination.c_str());
    writer.setDeterministicID(true);
    writer.write();
    return true;
  }
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  const bool pwg = first.compare(0, 4, "RaS2") == 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string bytes = i == 0 ? first : ReadAll(files[i], &ok);
    if (!ok) {
      *fault = files[i] + ": cannot be read";
      return false;
    }
    // One PWG stream has one synchronisation word, at its start.
    if (pwg && i > 0) {
      if (bytes.compare(0, 4, "RaS2") != 0) {
        *fault = files[i] + ": not PWG Raster like the first side";
        return false;
      }
      bytes.erase(0, 4);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  out.close();
  if (!out) {
    *fault = destination + ": cannot be written";
    return false;
  }
  return true;
}

void DeleteAll(const std::vector<std::string>& files, const std::string& list) {
  for (const std::string& f : files) unlink(f.c_str());
  unlink(list.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Fail("usage: manualduplex PRINTER MODULE LANGID FILELIST");
  const std::string printer = argv[1], list = argv[4];
  std::vector<std::string> files;
  if (!ReadFileList(list, &files)) return Fail(list + ": the file list cannot be read");
  if (files.empty()) {
    DeleteAll(files, list);
    return 0;
  }
  const char* destination = std::getenv("XPSPRINT_SECOND_SIDES");
  if (!destination || !*destination) {
    DeleteAll(files, list);
    return Fail("the printer \"" + printer + "\" has no destination for the second sides");
  }
  const bool now = std::getenv("XPSPRINT_SECOND_SIDES_NOW") != nullptr;
  if (!now && isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "manualduplex: the first sides are printed on \"%s\".\n"
                 "  Take the printed stack out, put it back in the paper tray as it lies, and press\n"
                 "  Enter to print the %zu second side%s (Ctrl-D cancels).\n",
                 printer.c_str(), files.size(), files.size() == 1 ? "" : "s");
    std::string answer;
    if (!std::getline(std::cin, answer)) {
      DeleteAll(files, list);
      return Fail("the second sides were cancelled");
    }
  }
  std::string fault;
  const std::string target = destination;
  const std::string partial = target + ".part";
  bool joined = false;
  try {
    joined = Join(files, partial, &fault);
  } catch (const std::exception& e) {
    fault = e.what();
  }
  if (!joined || std::rename(partial.c_str(), target.c_str()) != 0) {
    unlink(partial.c_str());
    DeleteAll(files, list);
    return Fail("the second sides cannot be sent to " + target + (fault.empty() ? "" : ": " + fault));
  }
  DeleteAll(files, list);
  std::fprintf(stderr, "manualduplex: %zu second side%s for \"%s\" sent to %s\n", files.size(),
               files.size() == 1 ? "" : "s", printer.c_str(), target.c_str());
  return 0;
}
