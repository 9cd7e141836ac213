"""PE images built from a few fields, as the C++ tests build them
(tests/support/pe_builder.h), from the format's own description: a .text
section and an .idata section at RVA 0x2000 (file offset 0x400) that holds
the import directory, then the names."""
import struct

LFANEW_AT = 0x3C
E_LFANEW = 0x80
IDATA_RVA = 0x2000
IDATA_OFFSET = 0x400
IMAGE_SIZE = 0x1000
DESCRIPTOR_SIZE = 20
PE32 = 0x10B
PE32_PLUS = 0x20B


def image_importing(names, magic=PE32):
    """An image whose import directory names `names` (bytes), in that order.
    Returns the image and, for each name, the file offset of its NUL."""
    image = bytearray(IMAGE_SIZE)
    n = E_LFANEW
    plus = magic == PE32_PLUS
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, LFANEW_AT, n)
    image[n:n + 4] = b"PE\0\0"
    struct.pack_into("<H", image, n + 0x06, 2)  # NumberOfSections
    struct.pack_into("<H", image, n + 0x14, 0xF0 if plus else 0xE0)  # SizeOfOptionalHeader
    struct.pack_into("<H", image, n + 0x18, magic)
    struct.pack_into("<I", image, n + (0x90 if plus else 0x80), IDATA_RVA)  # the import directory
    table = n + 0x18 + (0xF0 if plus else 0xE0)
    for i, (rva, size, raw) in enumerate([(0x1000, 0x100, 0x200), (IDATA_RVA, 0x800, IDATA_OFFSET)]):
        struct.pack_into("<III", image, table + 40 * i + 0x08, size, rva, 0)
        struct.pack_into("<I", image, table + 40 * i + 0x14, raw)
    name_at = IDATA_OFFSET + DESCRIPTOR_SIZE * (len(names) + 1)
    ends = []
    for i, name in enumerate(names):
        struct.pack_into("<I", image, IDATA_OFFSET + DESCRIPTOR_SIZE * i + 0x0C,
                         name_at + IDATA_RVA - IDATA_OFFSET)
        image[name_at:name_at + len(name) + 1] = name + b"\0"
        name_at += len(name) + 1
        ends.append(name_at - 1)
    return bytes(image), ends


def long_table(count, name=b"KERNEL32.dll"):
    """An image of one section holding `count` descriptors that all name
    `name`: a listing long enough to act on while it runs."""
    table = 0x400
    name_at = table + DESCRIPTOR_SIZE * (count + 1)
    image = bytearray(name_at + len(name) + 1)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, LFANEW_AT, E_LFANEW)
    image[E_LFANEW:E_LFANEW + 4] = b"PE\0\0"
    struct.pack_into("<H", image, E_LFANEW + 0x06, 1)
    struct.pack_into("<H", image, E_LFANEW + 0x14, 0xE0)
    struct.pack_into("<H", image, E_LFANEW + 0x18, PE32)
    struct.pack_into("<I", image, E_LFANEW + 0x80, table)
    section = E_LFANEW + 0x18 + 0xE0
    struct.pack_into("<III", image, section + 0x08, 0xFFFFFF00, 0, 0)
    for at in range(table, name_at - DESCRIPTOR_SIZE, DESCRIPTOR_SIZE):
        struct.pack_into("<I", image, at + 0x0C, name_at)
    image[name_at:name_at + len(name)] = name
    return bytes(image)
