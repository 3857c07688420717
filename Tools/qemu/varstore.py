"""Offline reads and writes of an OVMF variable-store image (OVMF_VARS*.fd).

The image is a firmware volume (EFI_FIRMWARE_VOLUME_HEADER, PI 1.8 volume 3 section 2.1.1)
holding an authenticated variable store: a 28-byte store header, then 4-byte aligned variable
records (60-byte header, UTF-16 name, data). A record counts while its state is "added"
(0x3F, or 0x3E while a replacement is in flight). Writing appends a record in the free space
(all 0xFF) and marks the old one deleted, as the variable driver itself does, so OVMF reads
the result without a reclaim.
"""

import struct
import uuid

NV_FV_GUID = uuid.UUID("FFF12B8D-7696-4C8B-A985-2747075B4F50")
AUTH_STORE_GUID = uuid.UUID("AAF32C78-947B-439A-A180-2E144EC37792")
GLOBAL_GUID = uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C")

NV_BS_RT = 0x7
_HDR = struct.Struct("<HBBIQ16sIII16s")  # StartId State Reserved Attributes Count Time PubKey NameSize DataSize Guid
_START_ID = 0x55AA
_ADDED, _IN_DELETE, _DELETED = 0x3F, 0xFE, 0xFD


class Store:
    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, "rb").read())
        if self.data[16:32] != NV_FV_GUID.bytes_le or self.data[40:44] != b"_FVH":
            raise ValueError(f"{path}: not a variable-store volume")
        header_len = struct.unpack_from("<H", self.data, 48)[0]
        self.store = header_len
        if self.data[self.store:self.store + 16] != AUTH_STORE_GUID.bytes_le:
            raise ValueError(f"{path}: not an authenticated variable store")
        self.size = struct.unpack_from("<I", self.data, self.store + 16)[0]
        self.end = self.store + self.size

    def _records(self):
        """(offset, state, attributes, name, guid, data offset, data size, next offset)."""
        off = (self.store + 28 + 3) & ~3
        while off + _HDR.size <= self.end:
            start, state, _, attrs, _, _, _, nsize, dsize, guid = _HDR.unpack_from(self.data, off)
            if start != _START_ID:
                return
            name_off = off + _HDR.size
            data_off = name_off + nsize
            nxt = (data_off + dsize + 3) & ~3
            if nxt > self.end:
                return
            name = bytes(self.data[name_off:data_off]).decode("utf-16-le").rstrip("\0")
            yield off, state, attrs, name, uuid.UUID(bytes_le=bytes(guid)), data_off, dsize, nxt
            off = nxt

    def _free(self):
        off = (self.store + 28 + 3) & ~3
        for *_, nxt in self._records():
            off = nxt
        return off

    def variables(self):
        """{(name, guid): (attributes, data)} of the live records."""
        out = {}
        for _, state, attrs, name, guid, doff, dsize, _ in self._records():
            if state in (_ADDED, _ADDED & _IN_DELETE):
                out[(name, guid)] = (attrs, bytes(self.data[doff:doff + dsize]))
        return out

    def get(self, name, guid=GLOBAL_GUID):
        v = self.variables().get((name, guid))
        return v and v[1]

    def set(self, name, data, guid=GLOBAL_GUID, attrs=NV_BS_RT):
        self.delete(name, guid)
        raw_name = (name + "\0").encode("utf-16-le")
        rec = _HDR.pack(_START_ID, _ADDED, 0, attrs, 0, bytes(16), 0, len(raw_name), len(data), guid.bytes_le)
        rec += raw_name + bytes(data)
        off = self._free()
        if off + len(rec) > self.end:
            raise ValueError(f"{self.path}: variable store full")
        self.data[off:off + len(rec)] = rec

    def delete(self, name, guid=GLOBAL_GUID):
        for off, state, _, n, g, *_ in self._records():
            if n == name and g == guid and state in (_ADDED, _ADDED & _IN_DELETE):
                self.data[off + 2] = state & _DELETED

    def save(self):
        with open(self.path, "wb") as f:
            f.write(self.data)


def load_option(description, device_path, attrs=0x1, optional=b""):
    """An EFI_LOAD_OPTION (UEFI 2.10 section 3.1.3)."""
    return struct.pack("<IH", attrs, len(device_path)) + (description + "\0").encode("utf-16-le") + device_path + optional


# Device-path nodes (UEFI 2.10 chapter 10), enough for the demo options and the console paths.
def node(typ, sub, body=b""):
    return struct.pack("<BBH", typ, sub, 4 + len(body)) + body


END = node(0x7F, 0xFF)
END_INSTANCE = node(0x7F, 0x01)


def pci_root(uid=0):
    return node(2, 1, struct.pack("<II", 0x0A0341D0, uid))  # PNP0A03


def pci(device, function=0):
    return node(1, 1, struct.pack("<BB", function, device))


def acpi(hid_pnp, uid=0):
    return node(2, 1, struct.pack("<II", 0x41D0 | (hid_pnp << 16), uid))


def uart(baud=115200):
    return node(3, 14, struct.pack("<IQBBB", 0, baud, 8, 1, 1))  # 8 data bits, no parity, 1 stop bit


def vendor_msg(guid):
    return node(3, 10, uuid.UUID(guid).bytes_le)


def file_path(path):
    return node(4, 4, (path + "\0").encode("utf-16-le"))


VT_UTF8 = "AD15A0D6-8BEC-4ACF-A073-D01DE77E2D88"
PC_ANSI = "E0C14753-F9BE-11D2-9A0C-0090273FC14D"
