// Whether a shared object's loaded segments lie inside its file.
#include "runtime/modules/vessa9_elf_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// A short read counts as failure, so a file smaller than the ELF header is left to dlopen.
bool readWhole(int fd, void* into, size_t size, off_t at) {
  return pread(fd, into, size, at) == static_cast<ssize_t>(size);
}

bool segmentsInFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr header;
  if (!readWhole(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr))
    return true;
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  // The header has already shown a 64-bit ELF object, so a segment table that cannot be read whole
  // is answered as cut short.
  if (!readWhole(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), static_cast<off_t>(header.e_phoff)))
    return false;
  // Testing the offset first keeps the subtraction from wrapping, as adding offset and length
  // could: in a 1000-byte file, a segment at 900 may hold 100 bytes but not 101.
  for (const Elf64_Phdr& s : segments)
    if (s.p_type == PT_LOAD && (s.p_offset > size || s.p_filesz > size - s.p_offset)) return false;
  return true;
}

}  // namespace

bool elfSegmentsInFile(const char* path) {
  // Without waiting, should the path name a FIFO.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  bool inFile = segmentsInFile(fd);
  close(fd);
  return inFile;
}
