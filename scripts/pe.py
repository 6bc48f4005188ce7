"""The PE reader the scripts share: the fields of an intact 32-bit PE image, each
as the file offset of the field and the value read from it, the section table,
data directories, exports, resources, relocations, imports and TLS, and the PE
checksum. It reads intact files (the modules we build and their originals); a
damaged file may raise from struct or give nonsense, so judge those with panelhost.
"""

import struct

RT_BITMAP = 2
RT_VERSION = 16
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000


def u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def put16(data, off, value):
    struct.pack_into("<H", data, off, value & 0xFFFF)


def put32(data, off, value):
    struct.pack_into("<I", data, off, value & 0xFFFFFFFF)


class Section:
    def __init__(self, data, header):
        self.header = header  # file offset of its section table row
        self.name = bytes(data[header:header + 8]).rstrip(b"\0").decode("latin-1")
        self.vsize = u32(data, header + 8)
        self.va = u32(data, header + 12)
        self.rawsize = u32(data, header + 16)
        self.rawptr = u32(data, header + 20)
        self.flags = u32(data, header + 36)


class Pe:
    """The fields of an intact 32-bit PE image the damage needs: every attribute is
    a file offset of a field (name_off) or a value read from one."""

    def __init__(self, data):
        self.data = data
        self.lfanew = u32(data, 0x3C)
        if data[self.lfanew:self.lfanew + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.coff = self.lfanew + 4
        self.nsections = u16(data, self.coff + 2)
        self.opt_size = u16(data, self.coff + 16)
        self.opt = self.coff + 20
        if u16(data, self.opt) != 0x10B:
            raise ValueError("not PE32")
        self.image_base = u32(data, self.opt + 28)
        self.size_of_image = u32(data, self.opt + 56)
        self.size_of_headers = u32(data, self.opt + 60)
        self.ndirs = u32(data, self.opt + 92)
        self.dirs = self.opt + 96
        table = self.opt + self.opt_size
        self.sections = [Section(data, table + 40 * i) for i in range(self.nsections)]
        self.section_table_end = table + 40 * self.nsections

    # Opt header field offsets (PE32).
    def field(self, name):
        return self.opt + {
            "magic": 0, "entry": 16, "base_of_code": 20, "image_base": 28,
            "section_alignment": 32, "file_alignment": 36, "win32_version": 52,
            "size_of_image": 56, "size_of_headers": 60, "checksum": 64, "subsystem": 68,
            "dll_characteristics": 70, "ndirs": 92,
        }[name]

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def section_of(self, rva):
        for s in self.sections:
            if s.va <= rva < s.va + max(s.vsize, s.rawsize):
                return s
        return None

    def off(self, rva):
        """File offset of an RVA that has bytes in the file, else None."""
        s = self.section_of(rva)
        if s is None or rva - s.va >= s.rawsize:
            return None
        return s.rawptr + rva - s.va

    def va_off(self, va):
        return self.off((va - self.image_base) & 0xFFFFFFFF)

    def rva(self, offset):
        """The RVA of a file offset that lies in a section's raw data, else None."""
        for s in self.sections:
            if s.rawptr <= offset < s.rawptr + s.rawsize:
                return s.va + offset - s.rawptr
        return None

    def write_checksum(self):
        """Computes the optional header's CheckSum afresh, into the data."""
        at = self.field("checksum")
        put32(self.data, at, pe_checksum(bytes(self.data), at))

    def directory(self, index):
        """(field offset, rva, size) of a data directory."""
        field = self.dirs + 8 * index
        return field, u32(self.data, field), u32(self.data, field + 4)

    def cstring(self, off):
        end = self.data.index(b"\0", off)
        return bytes(self.data[off:end])

    # --- export directory
    def export(self):
        _, rva, _ = self.directory(0)
        base = self.off(rva)
        e = {"dir": base}
        for name, at in (("name", 12), ("base", 16), ("nfunctions", 20), ("nnames", 24),
                         ("functions", 28), ("names", 32), ("ordinals", 36)):
            e[name + "_off"] = base + at
            e[name] = u32(self.data, base + at)
        return e

    # --- resource tree
    def resources(self):
        """Every leaf as a dict of its path ids and file offsets, plus the offsets of
        every directory table and entry walked."""
        _, rva, _ = self.directory(2)
        root = self.off(rva)
        leaves, dirs = [], []

        def walk(table, path):
            dirs.append((table, len(path)))
            count = u16(self.data, table + 12) + u16(self.data, table + 14)
            for i in range(count):
                entry = table + 16 + 8 * i
                ident = u32(self.data, entry)
                target = u32(self.data, entry + 4)
                if target & 0x80000000:
                    walk(root + (target & 0x7FFFFFFF), path + [(ident, entry)])
                else:
                    data_entry = root + target
                    leaves.append({
                        "path": [p[0] for p in path + [(ident, entry)]],
                        "entries": [p[1] for p in path + [(ident, entry)]],
                        "data_entry": data_entry,
                        "rva": u32(self.data, data_entry),
                        "size": u32(self.data, data_entry + 4),
                        "data": self.off(u32(self.data, data_entry)),
                    })

        walk(root, [])
        return root, dirs, leaves

    def bitmaps(self):
        return [leaf for leaf in self.resources()[2] if leaf["path"][0] == RT_BITMAP]

    def version(self):
        found = [leaf for leaf in self.resources()[2] if leaf["path"][0] == RT_VERSION]
        return found[0] if found else None

    # --- relocations
    def reloc_blocks(self):
        _, rva, size = self.directory(5)
        off = self.off(rva)
        blocks, end = [], off + size
        while off + 8 <= end:
            block_size = u32(self.data, off + 4)
            if block_size < 8:
                break
            blocks.append((off, u32(self.data, off), block_size))
            off += block_size
        return blocks

    # --- imports
    def imports(self):
        _, rva, _ = self.directory(1)
        off = self.off(rva)
        result = []
        while u32(self.data, off + 12):
            dll_name = self.off(u32(self.data, off + 12))
            thunks = []
            oft = u32(self.data, off) or u32(self.data, off + 16)
            t = self.off(oft)
            while u32(self.data, t):
                value = u32(self.data, t)
                name_off = None if value & 0x80000000 else self.off(value) + 2
                thunks.append({"ilt": t, "name": name_off})
                t += 4
            iat = self.off(u32(self.data, off + 16))
            for i, th in enumerate(thunks):
                th["iat"] = iat + 4 * i
            result.append({"desc": off, "dll": dll_name, "thunks": thunks,
                           "dll_name": self.cstring(dll_name).decode("latin-1")})
            off += 20
        return result, off  # off: the null descriptor closing the table

    # --- TLS
    def tls(self):
        _, rva, size = self.directory(9)
        if not rva:
            return None
        off = self.off(rva)
        t = {"dir": off}
        for name, at in (("start", 0), ("end", 4), ("index", 8), ("callbacks", 12), ("zerofill", 16)):
            t[name + "_off"] = off + at
            t[name] = u32(self.data, off + at)
        t["array"] = self.va_off(t["callbacks"])
        return t


def pe_checksum(data, checksum_offset):
    """The optional header's CheckSum of the file, the field itself counted as zero."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    for (word,) in struct.iter_unpack("<H", data[checksum_offset:checksum_offset + 4]):
        total -= word
        if total < 0:
            total += 0xFFFF
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF
