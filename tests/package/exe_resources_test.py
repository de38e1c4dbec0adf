#!/usr/bin/env python3
"""qelt-swap.exe carries its manifest (RT_MANIFEST 1), icon and version information, read back from the file.

usage: exe_resources_test.py QELT_SWAP_EXE VERSION [--stripped]"""
import struct
import sys
import xml.etree.ElementTree as ET

from pe_resources import RT_GROUP_ICON, RT_MANIFEST, RT_VERSION, one, read_resources, version_info

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
WS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
WS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def check_manifest(text):
    root = ET.fromstring(text)
    check(root.tag == ASM_V1 + "assembly" and root.get("manifestVersion") == "1.0", f"root element {root.tag}")
    controls = [a for a in root.iter(ASM_V1 + "assemblyIdentity")
                if a.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
          and controls[0].get("publicKeyToken") == "6595b64144ccf1df" and controls[0].get("type") == "win32"
          and controls[0].get("processorArchitecture") == "*", "common controls 6 dependency")
    check(controls and root.find(f"{ASM_V1}dependency/{ASM_V1}dependentAssembly/{ASM_V1}assemblyIdentity")
          is controls[0], "the dependency sits in dependency/dependentAssembly")
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    check(levels == ["asInvoker"] and root.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges")
          is not None, f"execution level {levels}")
    ids = [e.get("Id") for e in root.findall(f"{COMPAT}compatibility/{COMPAT}application/{COMPAT}supportedOS")]
    check(sorted(ids) == sorted(SUPPORTED_OS), f"supported systems {ids}")
    settings = root.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    check(settings is not None, "application/windowsSettings")
    if settings is None:
        return
    def setting(name):
        found = settings.findall(name)
        return found[0].text.strip() if len(found) == 1 and found[0].text else None
    awareness = setting(WS_2016 + "dpiAwareness")
    check(awareness is not None and [s.strip() for s in awareness.split(",")][0] == "PerMonitorV2",
          f"dpiAwareness {awareness}")
    check(setting(WS_2005 + "dpiAware") == "true/pm", f"dpiAware {setting(WS_2005 + 'dpiAware')}")
    check(setting(WS_2016 + "longPathAware") == "true", "longPathAware")


def check_version(data, version):
    info = version_info(data)
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(info["FileVersion"] == numbers and info["ProductVersion"] == numbers,
          f"fixed versions {info['FileVersion']} {info['ProductVersion']}, want {numbers}")
    check(info["FileType"] == 1, "file type VFT_APP")
    check(info["translations"] == [(0x0804, 1200)], f"translations {info['translations']}")
    strings = info["strings"].get("080404B0") or info["strings"].get("080404b0") or {}
    check(strings.get("ProductName") == "QELT-SWAP", f"product name {strings.get('ProductName')}")
    check(strings.get("FileVersion") == version and strings.get("ProductVersion") == version,
          f"version texts {strings.get('FileVersion')} {strings.get('ProductVersion')}")
    description = strings.get("FileDescription", "")
    check(any("\u4e00" <= c <= "\u9fff" for c in description), f"a Chinese description: {description!r}")
    check(strings.get("OriginalFilename") == "qelt-swap.exe", "original file name")


def check_stripped(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, _, symbols_at, symbols = struct.unpack_from("<HIII", data, pe + 6)
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("ascii", "replace") for i in range(sections)]
    check(symbols_at == 0 and symbols == 0, f"a symbol table of {symbols} entries")
    # Section names of more than 8 characters (.debug_info, ...) live in the symbol string table as "/N".
    check(not any(n.startswith(("/", ".debug")) for n in names), f"debug sections {names}")


def main():
    exe, version = sys.argv[1], sys.argv[2]
    with open(exe, "rb") as f:
        data = f.read()
    res = read_resources(exe)
    manifest = one(res, RT_MANIFEST, 1)
    check(manifest is not None, "RT_MANIFEST 1")
    check(not any(t == RT_MANIFEST for t, n, _ in res if n != 1), "no second manifest")
    if manifest is not None:
        check_manifest(manifest)
    check(one(res, RT_GROUP_ICON, 101) is not None, "icon 101")
    version_data = one(res, RT_VERSION, 1)
    check(version_data is not None, "RT_VERSION 1")
    if version_data is not None:
        check_version(version_data, version)
    if "--stripped" in sys.argv[3:]:
        check_stripped(data)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
