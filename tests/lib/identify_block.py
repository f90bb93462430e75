"""The Python tests' one IDENTIFY DEVICE builder and word reader: 256 little-endian words,
numbered as ATA numbers them (word 83 is bytes 166 and 167)."""

import struct

WORDS = 256
MODEL_WORD, MODEL_WORDS = 27, 20  # the model number, two characters a word, first one high
INTEGRITY_WORD = 255  # signature A5h in the low byte, the block's checksum in the high byte

# A drive with SMART (word 82 bit 0) and APM (word 83 bit 3) at level 128 (word 91).
DEFAULT_WORDS = {82: 0x4021, 83: 0x7408, 91: 0x0080}


def identify_block(model, words=None, filler=b" "):
    """An IDENTIFY block: `model` (text or bytes) in its byte-swapped 40-byte field padded
    with `filler`, the default words and then `words` ({word: value}) over them, and a
    valid integrity word."""
    if isinstance(model, str):
        model = model.encode("latin-1")
    field = (model + filler * (2 * MODEL_WORDS))[:2 * MODEL_WORDS]
    values = [0] * WORDS
    for i in range(MODEL_WORDS):
        values[MODEL_WORD + i] = field[2 * i] << 8 | field[2 * i + 1]
    for word, value in {**DEFAULT_WORDS, **(words or {})}.items():
        values[word] = value
    values[INTEGRITY_WORD] = 0x00A5
    block = bytearray(struct.pack(f"<{WORDS}H", *values))
    block[-1] = (-sum(block[:-1])) & 0xFF
    return bytes(block)


def word(block, number):
    """Word `number` of an IDENTIFY block."""
    return int.from_bytes(block[2 * number:2 * number + 2], "little")
