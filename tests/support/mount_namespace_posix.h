// A mount namespace of a test's own child, where it may mount what it needs
// (a fake /proc, a file system of its own) without touching the machine's.
#pragma once

// Whether this process may make a mount namespace, probed in a child of its
// own, so that a test can say its skip where it is.
bool CanMakeAMountNamespace();

// In a child: moves it into a mount namespace of its own, none of whose
// mounts reach the parent's. Exits the child with 77 where that cannot be.
void EnterAMountNamespace();

// In a child, in a mount namespace of its own: an empty tmpfs over /proc,
// which is then not the kernel's, so that nothing can be reopened through
// it. Exits the child with 77 where that cannot be.
void HideProc();
