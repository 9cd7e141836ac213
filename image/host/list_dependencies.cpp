// The one place where the format and the host meet: the listing opens the
// file through the host's services and walks the view that the host made.
#include "image/host/host_file.h"
#include "image/import_walk.h"

bool ListDependencies(const char* path, LineSink write_line) {
  HostFile* file = OpenHostFile(path);
  if (file == nullptr) return false;
  const ImageView view = HostFileView(*file);
  const bool complete = ListingGuard([&] {
    WalkImports(view, write_line);
    // Every field read since the open, the terminator's too, was the file's
    // as it was then only if the file has not changed meanwhile.
    RequireFileUnchanged(view);
  });
  CloseHostFile(*file);
  return complete;
}
