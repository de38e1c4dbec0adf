"""Reads the resources of a Windows executable (PE32+) without Windows: the resource tree, the
manifest and the version information, so tests can check what the file carries (and the update test can
make a copy that says another version)."""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class PeError(Exception):
    pass


def _u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def _u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def resources(data):
    """{(type, name, language): bytes} for every resource; type and name are ints or strings."""
    return {key: data[at:at + size] for key, (at, size) in resource_offsets(data).items()}


def resource_offsets(data):
    """{(type, name, language): (file offset, size)} for every resource."""
    if data[:2] != b"MZ":
        raise PeError("no MZ header")
    pe = _u32(data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        raise PeError("no PE signature")
    sections = _u16(data, pe + 6)
    optional_size = _u16(data, pe + 20)
    optional = pe + 24
    magic = _u16(data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    if _u32(data, directories - 4) <= 2:
        raise PeError("no resource directory entry")
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if rsrc_rva == 0:
        return {}
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw_ptr + rva - vaddr
        raise PeError(f"RVA {rva:#x} outside every section")

    base = file_offset(rsrc_rva)

    def name_of(entry_name):
        if entry_name & 0x80000000:
            at = base + (entry_name & 0x7FFFFFFF)
            return data[at + 2:at + 2 + 2 * _u16(data, at)].decode("utf-16-le")
        return entry_name

    def walk(offset, path, out, depth=0):
        if depth > 3:
            raise PeError("resource tree too deep")
        at = base + offset
        count = _u16(data, at + 12) + _u16(data, at + 14)
        for i in range(count):
            entry_name, target = struct.unpack_from("<II", data, at + 16 + 8 * i)
            key = path + (name_of(entry_name),)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, key, out, depth + 1)
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                out[key] = (file_offset(rva), size)
        return out

    return walk(0, (), {})


def read_resources(path):
    with open(path, "rb") as f:
        return resources(f.read())


def one(res, kind, name):
    """The bytes of resource (kind, name) in whichever language it is stored, or None."""
    found = [v for (t, n, _), v in res.items() if t == kind and n == name]
    return found[0] if len(found) == 1 else None


def _block(data, at):
    """One VS_VERSIONINFO-style block: (key, value bytes, is_text, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, at)
    if length < 6 or at + length > len(data):
        raise PeError("bad version block length")
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if value_type == 1 else value_length
    value = data[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        children.append(_block(data, child))
        child = (children[-1][4] + 3) & ~3
    return key, value, value_type == 1, children, end


def version_info(data):
    """{'FileVersion': (a, b, c, d), 'ProductVersion': ..., 'strings': {table: {name: text}},
    'translations': [(language, code page)]} from an RT_VERSION resource."""
    key, fixed, _, children, _ = _block(data, 0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52 or _u32(fixed, 0) != 0xFEEF04BD:
        raise PeError("not a VS_VERSIONINFO block")
    ms, ls, pms, pls = struct.unpack_from("<IIII", fixed, 8)
    info = {"FileVersion": (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF),
            "ProductVersion": (pms >> 16, pms & 0xFFFF, pls >> 16, pls & 0xFFFF),
            "FileType": _u32(fixed, 36), "strings": {}, "translations": []}
    for ckey, _, _, grandchildren, _ in children:
        if ckey == "StringFileInfo":
            for table, _, _, values, _ in grandchildren:
                info["strings"][table] = {
                    name: value.decode("utf-16-le").rstrip("\0") for name, value, _, _, _ in values}
        elif ckey == "VarFileInfo":
            for _, value, _, _, _ in grandchildren:
                info["translations"] += [struct.unpack_from("<HH", value, i) for i in range(0, len(value), 4)]
    return info
