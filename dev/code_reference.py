"""The machine's reference converters and Unicode properties, for the
code-table generator.

Code pages come from glibc iconv (through libc) or, for the pages iconv
lacks, from ICU's converters; Unicode properties (simple case mappings,
general categories, compatibility normalisation) from ICU, the same library
the comparison tests use. Both are reached through ctypes, so nothing but
Python, glibc and libicu72 is needed.
"""
import ctypes
import ctypes.util

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                        ctypes.POINTER(ctypes.c_size_t)]

_ICU_VERSION = "72"
_icu = ctypes.CDLL("libicuuc.so." + _ICU_VERSION)


def _icu_fn(name, restype, argtypes):
    f = getattr(_icu, name + "_" + _ICU_VERSION)
    f.restype = restype
    f.argtypes = argtypes
    return f


_u_toupper = _icu_fn("u_toupper", ctypes.c_int32, [ctypes.c_int32])
_u_tolower = _icu_fn("u_tolower", ctypes.c_int32, [ctypes.c_int32])
_u_charType = _icu_fn("u_charType", ctypes.c_int8, [ctypes.c_int32])
_ErrPtr = ctypes.POINTER(ctypes.c_int)
_nfkc_inst = _icu_fn("unorm2_getNFKCInstance", ctypes.c_void_p, [_ErrPtr])
_nfc_inst = _icu_fn("unorm2_getNFCInstance", ctypes.c_void_p, [_ErrPtr])
_normalize = _icu_fn("unorm2_normalize", ctypes.c_int32,
                     [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p,
                      ctypes.c_int32, _ErrPtr])
_raw_decomp = _icu_fn("unorm2_getRawDecomposition", ctypes.c_int32,
                      [ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, _ErrPtr])
_has_property = _icu_fn("u_hasBinaryProperty", ctypes.c_int8, [ctypes.c_int32, ctypes.c_int])
_UCHAR_S_TERM = 35
_char_name = _icu_fn("u_charName", ctypes.c_int32,
                     [ctypes.c_int32, ctypes.c_int, ctypes.c_char_p, ctypes.c_int32, _ErrPtr])
_ucnv_open = _icu_fn("ucnv_open", ctypes.c_void_p, [ctypes.c_char_p, _ErrPtr])
_ucnv_toUChars = _icu_fn("ucnv_toUChars", ctypes.c_int32,
                         [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p,
                          ctypes.c_int32, _ErrPtr])
_ucnv_fromUChars = _icu_fn("ucnv_fromUChars", ctypes.c_int32,
                           [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p,
                            ctypes.c_int32, _ErrPtr])
_ucnv_setToU = _icu_fn("ucnv_setToUCallBack", None,
                       [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                        ctypes.c_void_p, _ErrPtr])
_ucnv_setFromU = _icu_fn("ucnv_setFromUCallBack", None,
                         [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                          ctypes.c_void_p, _ErrPtr])
_TO_U_STOP = ctypes.cast(getattr(_icu, "UCNV_TO_U_CALLBACK_STOP_" + _ICU_VERSION), ctypes.c_void_p)
_FROM_U_STOP = ctypes.cast(getattr(_icu, "UCNV_FROM_U_CALLBACK_STOP_" + _ICU_VERSION),
                           ctypes.c_void_p)

# ICU general categories (UCharCategory).
U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER = 1, 2, 3
U_MODIFIER_LETTER, U_OTHER_LETTER = 4, 5
U_NON_SPACING_MARK, U_ENCLOSING_MARK, U_COMBINING_SPACING_MARK = 6, 7, 8
U_DECIMAL_DIGIT_NUMBER = 9
U_UNASSIGNED = 0


def toupper(cp):
    return _u_toupper(cp)


def tolower(cp):
    return _u_tolower(cp)


def category(cp):
    return _u_charType(cp)


def is_letter(cp):
    return category(cp) in (U_UPPERCASE_LETTER, U_LOWERCASE_LETTER, U_TITLECASE_LETTER,
                            U_MODIFIER_LETTER, U_OTHER_LETTER)


def is_mark(cp):
    return category(cp) in (U_NON_SPACING_MARK, U_ENCLOSING_MARK, U_COMBINING_SPACING_MARK)


def _norm(inst_fn, text):
    err = ctypes.c_int(0)
    inst = inst_fn(ctypes.byref(err))
    src = text.encode("utf-16-le")
    dest = ctypes.create_string_buffer(256)
    n = _normalize(inst, src, len(src) // 2, dest, 128, ctypes.byref(err))
    if err.value > 0:
        raise RuntimeError("unorm2_normalize failed: %d" % err.value)
    return dest.raw[:2 * n].decode("utf-16-le")


def raw_decomposition(cp):
    """The one-level compatibility or canonical mapping of cp, or None."""
    err = ctypes.c_int(0)
    inst = _nfkc_inst(ctypes.byref(err))
    dest = ctypes.create_string_buffer(64)
    n = _raw_decomp(inst, cp, dest, 32, ctypes.byref(err))
    if n < 0 or err.value > 0:
        return None
    return dest.raw[:2 * n].decode("utf-16-le", "surrogatepass")


def char_name(cp):
    err = ctypes.c_int(0)
    buf = ctypes.create_string_buffer(128)
    n = _char_name(cp, 0, buf, 128, ctypes.byref(err))
    return buf.raw[:n].decode("ascii") if err.value <= 0 else ""


def is_sentence_terminal(cp):
    return bool(_has_property(cp, _UCHAR_S_TERM))


def nfkc(text):
    return _norm(_nfkc_inst, text)


def nfc(text):
    return _norm(_nfc_inst, text)


class _Iconv:
    def __init__(self, page):
        self.page = page
        self._dec = self._open("UTF-32BE", page)
        self._enc = self._open(page, "UTF-32BE")

    @staticmethod
    def _open(to, frm):
        h = _libc.iconv_open(to.encode(), frm.encode())
        if h is None or h == ctypes.c_void_p(-1).value:
            raise OSError("iconv cannot convert %s to %s" % (frm, to))
        return h

    def _run(self, h, data):
        _libc.iconv(h, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        inp = ctypes.c_char_p(ctypes.addressof(inb))
        inl = ctypes.c_size_t(len(data))
        outb = ctypes.create_string_buffer(64)
        outp = ctypes.c_char_p(ctypes.addressof(outb))
        outl = ctypes.c_size_t(64)
        r = _libc.iconv(h, ctypes.byref(inp), ctypes.byref(inl), ctypes.byref(outp),
                        ctypes.byref(outl))
        if r == ctypes.c_size_t(-1).value or inl.value != 0:
            return None
        if _libc.iconv(h, None, None, ctypes.byref(outp), ctypes.byref(outl)) == \
                ctypes.c_size_t(-1).value:
            return None
        return outb.raw[:64 - outl.value]

    def decode(self, data):
        r = self._run(self._dec, data)
        return None if r is None else r.decode("utf-32-be")

    def encode(self, text):
        return self._run(self._enc, text.encode("utf-32-be"))


class _Icu:
    def __init__(self, page):
        self.page = page
        err = ctypes.c_int(0)
        self._cnv = _ucnv_open(page.encode(), ctypes.byref(err))
        if err.value > 0 or not self._cnv:
            raise OSError("ICU has no converter %s" % page)
        _ucnv_setToU(self._cnv, _TO_U_STOP, None, None, None, ctypes.byref(err))
        _ucnv_setFromU(self._cnv, _FROM_U_STOP, None, None, None, ctypes.byref(err))

    def decode(self, data):
        err = ctypes.c_int(0)
        dest = ctypes.create_string_buffer(128)
        n = _ucnv_toUChars(self._cnv, dest, 64, data, len(data), ctypes.byref(err))
        if err.value > 0:
            return None
        return dest.raw[:2 * n].decode("utf-16-le", "surrogatepass")

    def encode(self, text):
        err = ctypes.c_int(0)
        src = text.encode("utf-16-le")
        dest = ctypes.create_string_buffer(64)
        n = _ucnv_fromUChars(self._cnv, dest, 64, src, len(src) // 2, ctypes.byref(err))
        if err.value > 0:
            return None
        return dest.raw[:n]


_pages = {}


def page(name):
    """A reference converter: 'ICU:name' for ICU, else an iconv name."""
    if name not in _pages:
        _pages[name] = _Icu(name[4:]) if name.startswith("ICU:") else _Iconv(name)
    return _pages[name]
