"""Releases that offer a newer launcher, for the tests of a launcher that replaces itself
(self_update_test.py on Linux, the "self" group of wine_install_test.py under Wine):
keys from the publisher's keygen, launchers given a key with set-key, signed releases
made with release --launcher, and releases whose launcher line or file was changed
afterwards, signed again with the openssl command (what a publisher's slip, or a server
that serves another file, makes)."""

import hashlib
import os
import shutil
import stat
import subprocess


def tool(publish, *args):
    r = subprocess.run([publish, *args], capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        raise RuntimeError("wendlorf-publish %s: %s" % (" ".join(args), r.stderr))
    return r.stdout


def keygen(publish, path):
    """A new key file; its public key (128 hex digits)."""
    return tool(publish, "keygen", path).strip()


def keyed_copy(publish, program, key_hex, path):
    """A copy of the launcher program that carries key_hex (None: no key)."""
    shutil.copy(program, path)
    os.chmod(path, 0o755)
    if key_hex:
        tool(publish, "set-key", path, key_hex)
    return path


def signed_release(publish, package, folder, version, launchers, keys):
    """A release of package offering the launchers, signed with each key file."""
    args = ["release", package, folder, "--version", str(version), "--name", "%d.0" % version,
            "--date", "03.01.2027"]
    for l in launchers:
        args += ["--launcher", l]
    for k in keys:
        args += ["--sign", k]
    tool(publish, *args)
    return folder


def rs_hex(key_file, data):
    """r‖s of an ECDSA P-256 signature of data's SHA-256 with key_file, as manifest.sig
    holds it: openssl writes DER, SEQUENCE { INTEGER r, INTEGER s }."""
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_file], input=data, capture_output=True,
                         check=True, timeout=60).stdout
    assert der[0] == 0x30
    at = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    numbers = []
    for _ in range(2):
        assert der[at] == 0x02
        n = der[at + 1]
        numbers.append(int.from_bytes(der[at + 2:at + 2 + n], "big"))
        at += 2 + n
    return "".join("%064x" % v for v in numbers)


def sign_again(folder, keys):
    with open(os.path.join(folder, "manifest.txt"), "rb") as f:
        text = f.read()
    with open(os.path.join(folder, "manifest.sig"), "w") as f:
        f.write("".join(rs_hex(k, text) + "\n" for k in keys))


def launcher_lines(folder):
    with open(os.path.join(folder, "manifest.txt"), encoding="utf-8") as f:
        return [l for l in f.read().split("\n") if l.startswith("launcher=")]


def change_launcher(folder, keys, platform=None, version=None, data=None):
    """The release's one launcher line with another platform or version, or its file
    with other bytes (the line's size and digest then name them), signed again."""
    path = os.path.join(folder, "manifest.txt")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if not line.startswith("launcher="):
            continue
        fields = line[len("launcher="):].split(";")
        if data is not None:
            with open(os.path.join(folder, fields[2]), "wb") as out:
                out.write(data)
            fields[3], fields[4] = str(len(data)), hashlib.sha256(data).hexdigest()
        fields[0] = platform or fields[0]
        fields[1] = version or fields[1]
        lines[i] = "launcher=" + ";".join(fields)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    sign_again(folder, keys)


def copy_release(www, source, name):
    shutil.copytree(os.path.join(www, source), os.path.join(www, name))
    return os.path.join(www, name)


def launcher_file(folder):
    """The path of the release's one launcher file."""
    return os.path.join(folder, launcher_lines(folder)[0].split(";")[2])


def other_machine(program):
    """The program with its machine field changed to another processor's: ARM64 in a PE
    file's header, AArch64 in an ELF file's."""
    data = bytearray(program)
    if data[:2] == b"MZ":
        pe = int.from_bytes(data[0x3C:0x40], "little")
        data[pe + 4:pe + 6] = (0xAA64).to_bytes(2, "little")
    else:
        data[18:20] = (183).to_bytes(2, "little")
    return bytes(data)


def read_only(path):
    os.chmod(path, stat.S_IRUSR | stat.S_IXUSR | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
