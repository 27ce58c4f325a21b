"""Independent implementation of the kernel-source container, written from the format alone.

  container_format.py decrypt CONTAINER PASSFILE PLAIN_OUT [SECONDS TAG]
      Checks size rules and the HMAC, decrypts and writes the plain text.  With SECONDS and TAG
      it also checks that the IV is the one the format derives from them.  Exit 0 when valid.
  container_format.py encrypt PLAIN PASSFILE CONTAINER_OUT SECONDS TAG
      Writes a container for PLAIN.

The pass phrase is read from PASSFILE (130 bytes, no newline).  AES comes from the
`cryptography` package when it is installed, otherwise from the openssl command line.
"""
import hashlib
import hmac
import struct
import subprocess
import sys

ROUNDS = 8192


def derive_key(iv, pass_phrase):
    d = iv + bytes(16)
    for _ in range(ROUNDS):
        d = hashlib.sha256(d + pass_phrase).digest()
    return d


def aes_cbc(key, iv, data, encrypt):
    """AES-256-CBC over whole blocks, no padding."""
    if not data:
        return b""
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
        op = cipher.encryptor() if encrypt else cipher.decryptor()
        return op.update(data) + op.finalize()
    except ImportError:
        args = ["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", iv.hex()]
        if not encrypt:
            args.append("-d")
        return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


def expected_iv(seconds, length, tag):
    digest = hashlib.sha256(struct.pack("<qq", seconds, length) + tag).digest()
    iv = bytearray(digest[:16])
    iv[15] = (iv[15] & 0xF0) | (length % 16)
    return bytes(iv)


def decrypt(container, pass_phrase):
    """The plain text, or None for anything that is not a valid container."""
    if len(container) < 48 or len(container) % 16 != 0:
        return None
    iv, cipher, tag = container[:16], container[16:-32], container[-32:]
    key = derive_key(iv, pass_phrase)
    if not hmac.compare_digest(hmac.new(key, cipher, hashlib.sha256).digest(), tag):
        return None
    plain = aes_cbc(key, iv, cipher, encrypt=False)
    n = iv[15] % 16
    if n == 0:
        return plain
    if not cipher:
        return None
    return plain[: len(cipher) - 16 + n]


def encrypt(plain, pass_phrase, seconds, tag):
    iv = expected_iv(seconds, len(plain), tag)
    key = derive_key(iv, pass_phrase)
    padded = plain + bytes(-len(plain) % 16)
    cipher = aes_cbc(key, iv, padded, encrypt=True)
    return iv + cipher + hmac.new(key, cipher, hashlib.sha256).digest()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(argv):
    mode = argv[1]
    pass_phrase = read(argv[3])
    if len(pass_phrase) != 130:
        print("oracle: the pass phrase must be 130 bytes")
        return 2
    if mode == "decrypt":
        container = read(argv[2])
        plain = decrypt(container, pass_phrase)
        if plain is None:
            print("oracle: not a valid container")
            return 1
        if len(argv) > 6:
            iv = expected_iv(int(argv[5]), len(plain), argv[6].encode("ascii"))
            if container[:16] != iv:
                print("oracle: IV %s, expected %s" % (container[:16].hex(), iv.hex()))
                return 1
        with open(argv[4], "wb") as f:
            f.write(plain)
        return 0
    if mode == "encrypt":
        container = encrypt(read(argv[2]), pass_phrase, int(argv[5]), argv[6].encode("ascii"))
        with open(argv[4], "wb") as f:
            f.write(container)
        return 0
    print("oracle: unknown mode " + mode)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
