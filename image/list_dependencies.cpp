// The one place where the format and the host meet: the listing opens the
// file through the host's services and walks the view that the host made.
#include "image/host/host_file.h"
#include "image/import_walk.h"

bool ListDependencies(const char* path, LineSink write_line) {
  std::optional<HostImage> image = OpenHostImage(path);
  if (!image) return false;
  const bool complete = ListingGuard([&] {
    WalkImports(image->view, write_line);
    // Every field read since the open, the terminator's too, was the file's
    // as it was then only if the file has not changed meanwhile.
    RequireFileUnchanged(image->view);
  });
  CloseHostImage(*image);
  return complete;
}
