import os
from typing import Final, Literal, final

from typing_extensions import Buffer as _Buffer  # collections.abc.Buffer from Python 3.12 on

_Reason = Literal[
    "cannot-open",
    "not-a-regular-file",
    "empty",
    "too-large",
    "not-a-pe-image",
    "cut-short",
    "no-import-section",
    "endless",
    "changed",
    "stopped",
    "busy",
]

@final
class Listing(tuple[tuple[bytes, ...], tuple[str | None, ...], bool, _Reason | None]):
    @property
    def modules(self) -> tuple[bytes, ...]: ...
    @property
    def text(self) -> tuple[str | None, ...]: ...
    @property
    def complete(self) -> bool: ...
    @property
    def reason(self) -> _Reason | None: ...

def list_imports(path: str | bytes | os.PathLike[str] | os.PathLike[bytes], /) -> Listing: ...
def list_imports_from_memory(image: _Buffer, /) -> Listing: ...

__all__: Final[list[str]]
__version__: Final[str]
