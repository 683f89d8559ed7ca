// Coercion of VARIANT values between the automation types.
//
// Every conversion goes through one of three intermediate forms: a wide
// integer (exact for every integer type), a double, or a scaled currency
// value. Text is parsed and formatted without regard to locale: '.' is the
// decimal point and booleans read and print as "True" and "False".
//
// Choices made here: VT_ERROR converts only to and from the integer types;
// VT_DATE converts to and from numbers (days as a double) but not text; an
// object converts to a plain value through its DISPID_VALUE property unless
// VARIANT_NOVALUEPROP is given, and a failed QueryInterface between
// VT_UNKNOWN and VT_DISPATCH is DISP_E_TYPEMISMATCH.
#include "oleaut/OleAuto.h"
#include "oleaut/VariantRules.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace {

using Wide = __int128;

// An object's value property may itself be an object; stop after a few.
constexpr int kMaxValueDepth = 4;

// The earliest and latest day a DATE may hold (years 100 and 9999).
constexpr double kMinDate = -657434.0;
constexpr double kMaxDateExclusive = 2958466.0;

struct Number {
    enum class Kind { Integer, Real, Currency };
    Kind kind { Kind::Integer };
    Wide integer { 0 };
    double real { 0.0 };
    LONGLONG currency { 0 };
};

bool isIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8:
        return true;
    default:
        return false;
    }
}

bool isUnsignedType(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UINT || vt == VT_UI8;
}

bool isSupportedTarget(VARTYPE vt)
{
    if (vt & VT_BYREF)
        return false;
    if (vt & VT_ARRAY)
        return ce::IsValidVariantType(vt);
    return vt == VT_VARIANT || (ce::IsPlainVariantType(vt) && vt != VT_RECORD);
}

void integerRange(VARTYPE vt, Wide& low, Wide& high)
{
    switch (vt) {
    case VT_I1: low = INT8_MIN; high = INT8_MAX; return;
    case VT_UI1: low = 0; high = UINT8_MAX; return;
    case VT_I2: low = INT16_MIN; high = INT16_MAX; return;
    case VT_UI2: low = 0; high = UINT16_MAX; return;
    case VT_I4: case VT_INT: low = INT32_MIN; high = INT32_MAX; return;
    case VT_UI4: case VT_UINT: low = 0; high = UINT32_MAX; return;
    case VT_I8: low = INT64_MIN; high = INT64_MAX; return;
    default: low = 0; high = UINT64_MAX; return;
    }
}

// Rounds to the nearest whole number, halves to the even neighbour.
double roundHalfEven(double value)
{
    double whole = std::floor(value);
    double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    return whole;
}

// A currency value's whole units, halves rounded to even.
Wide currencyToInteger(LONGLONG currency)
{
    bool negative = currency < 0;
    Wide magnitude = negative ? -Wide(currency) : Wide(currency);
    Wide quotient = magnitude / 10000;
    Wide remainder = magnitude % 10000;
    if (remainder > 5000 || (remainder == 5000 && (quotient & 1) != 0))
        ++quotient;
    return negative ? -quotient : quotient;
}

HRESULT toInteger(const Number& n, Wide& out)
{
    switch (n.kind) {
    case Number::Kind::Integer:
        out = n.integer;
        return S_OK;
    case Number::Kind::Currency:
        out = currencyToInteger(n.currency);
        return S_OK;
    case Number::Kind::Real: {
        if (!std::isfinite(n.real))
            return DISP_E_OVERFLOW;
        double rounded = roundHalfEven(n.real);
        if (std::fabs(rounded) >= 0x1p100)
            return DISP_E_OVERFLOW;
        out = Wide(rounded);
        return S_OK;
    }
    }
    return DISP_E_TYPEMISMATCH;
}

double toDouble(const Number& n)
{
    switch (n.kind) {
    case Number::Kind::Integer:
        return double(n.integer);
    case Number::Kind::Currency:
        return double(n.currency) / 10000.0;
    case Number::Kind::Real:
        return n.real;
    }
    return 0.0;
}

// ---------------------------------------------------------------------------
// Text.

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// The text of a BSTR without surrounding white space, as ASCII when every
// character is ASCII; non-ASCII text never parses as a number or boolean.
bool trimmedAscii(BSTR text, std::string& out)
{
    UINT length = SysStringLen(text);
    UINT begin = 0;
    UINT end = length;
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    out.clear();
    for (UINT i = begin; i < end; ++i) {
        if (text[i] == 0 || text[i] > 0x7F)
            return false;
        out.push_back(char(text[i]));
    }
    return true;
}

bool equalsIgnoringCase(const std::string& text, const char* word)
{
    size_t n = std::strlen(word);
    if (text.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    return true;
}

int digitValue(char c, int radix)
{
    int value = 99;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < radix ? value : -1;
}

// "&H1F" (hexadecimal) and "&O17" (octal), at most 64 bits.
HRESULT parseRadixText(const std::string& text, Number& out)
{
    if (text.size() < 3)
        return DISP_E_TYPEMISMATCH;
    char marker = text[1];
    int radix = (marker == 'H' || marker == 'h') ? 16 : (marker == 'O' || marker == 'o') ? 8 : 0;
    if (radix == 0)
        return DISP_E_TYPEMISMATCH;
    Wide value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
        int digit = digitValue(text[i], radix);
        if (digit < 0)
            return DISP_E_TYPEMISMATCH;
        value = value * radix + digit;
        if (value > Wide(UINT64_MAX))
            return DISP_E_OVERFLOW;
    }
    out.kind = Number::Kind::Integer;
    out.integer = value;
    return S_OK;
}

// Decimal text: optional sign, digits with an optional '.', optional
// exponent. Whole numbers stay exact; everything else becomes a double.
HRESULT parseNumberText(BSTR bstr, Number& out)
{
    std::string text;
    if (!trimmedAscii(bstr, text) || text.empty())
        return DISP_E_TYPEMISMATCH;
    if (text[0] == '&')
        return parseRadixText(text, out);

    size_t pos = 0;
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    size_t mantissaStart = pos;
    size_t digits = 0;
    // Decimal magnitude of the leading nonzero digit, used to tell overflow
    // from underflow when the double parser gives up.
    long magnitude = 0;
    bool seenNonZero = false;
    bool seenPoint = false;
    Wide whole = 0;
    bool wholeExact = true;
    for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '.' && !seenPoint) {
            seenPoint = true;
            continue;
        }
        if (c < '0' || c > '9')
            break;
        ++digits;
        if (c != '0')
            seenNonZero = true;
        if (!seenPoint && seenNonZero)
            ++magnitude;
        if (seenPoint && !seenNonZero)
            --magnitude;
        if (!seenPoint && wholeExact) {
            whole = whole * 10 + (c - '0');
            if (whole > Wide(UINT64_MAX))
                wholeExact = false;
        }
    }
    if (digits == 0)
        return DISP_E_TYPEMISMATCH;
    size_t mantissaEnd = pos;
    bool hasExponent = false;
    long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        hasExponent = true;
        ++pos;
        bool exponentNegative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            exponentNegative = text[pos] == '-';
            ++pos;
        }
        size_t exponentDigits = 0;
        for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            ++exponentDigits;
            if (exponent < 100000)
                exponent = exponent * 10 + (text[pos] - '0');
        }
        if (exponentDigits == 0)
            return DISP_E_TYPEMISMATCH;
        if (exponentNegative)
            exponent = -exponent;
    }
    if (pos != text.size())
        return DISP_E_TYPEMISMATCH;

    // A fraction of zeros ("3.0") is still a whole number.
    bool fractionIsZero = true;
    if (seenPoint) {
        size_t point = text.find('.', mantissaStart);
        for (size_t i = point + 1; i < mantissaEnd; ++i)
            fractionIsZero = fractionIsZero && text[i] == '0';
    }
    if (!hasExponent && fractionIsZero && wholeExact) {
        out.kind = Number::Kind::Integer;
        out.integer = negative ? -whole : whole;
        return S_OK;
    }

    std::string plain = text.substr(mantissaStart);
    double value = 0.0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value,
                                        std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        if (!seenNonZero || magnitude + exponent <= 0)
            value = 0.0;
        else
            return DISP_E_OVERFLOW;
    } else if (error != std::errc() || end != plain.data() + plain.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    out.kind = Number::Kind::Real;
    out.real = negative ? -value : value;
    return S_OK;
}

HRESULT makeText(const std::string& ascii, VARIANT& out)
{
    BSTR text = SysAllocStringLen(nullptr, UINT(ascii.size()));
    if (!text)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < ascii.size(); ++i)
        text[i] = char16_t(static_cast<unsigned char>(ascii[i]));
    out.vt = VT_BSTR;
    out.bstrVal = text;
    return S_OK;
}

std::string formatInteger(Wide value)
{
    bool negative = value < 0;
    unsigned __int128 magnitude = negative ? (unsigned __int128)(-(value + 1)) + 1 : (unsigned __int128)value;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

// Up to `precision` significant digits, exponent form for very large or
// small values ("1E+20"), as the automation run time prints them.
std::string formatReal(double value, int precision)
{
    if (value == 0.0)
        return "0";
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general,
                                precision);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return text;
}

// Whole units, then up to four decimals without trailing zeros.
std::string formatScaled(unsigned __int128 magnitude, int scale, bool negative)
{
    std::string digits = formatInteger(Wide(magnitude));
    if (scale > 0) {
        if (digits.size() <= size_t(scale))
            digits.insert(digits.begin(), size_t(scale) + 1 - digits.size(), '0');
        digits.insert(digits.end() - scale, '.');
        while (digits.back() == '0')
            digits.pop_back();
        if (digits.back() == '.')
            digits.pop_back();
    }
    if (negative && digits != "0")
        digits.insert(digits.begin(), '-');
    return digits;
}

unsigned __int128 decimalMantissa(const DECIMAL& dec)
{
    return ((unsigned __int128)dec.Hi32 << 64) | dec.Lo64;
}

// ---------------------------------------------------------------------------
// Reading a plain (not by-reference) source as a number.

HRESULT readNumber(const VARIANT& src, Number& n)
{
    n = Number {};
    switch (src.vt) {
    case VT_EMPTY: n.integer = 0; return S_OK;
    case VT_I1: n.integer = src.cVal; return S_OK;
    case VT_UI1: n.integer = src.bVal; return S_OK;
    case VT_I2: n.integer = src.iVal; return S_OK;
    case VT_UI2: n.integer = src.uiVal; return S_OK;
    case VT_I4: n.integer = src.lVal; return S_OK;
    case VT_INT: n.integer = src.intVal; return S_OK;
    case VT_UI4: n.integer = src.ulVal; return S_OK;
    case VT_UINT: n.integer = src.uintVal; return S_OK;
    case VT_I8: n.integer = src.llVal; return S_OK;
    case VT_UI8: n.integer = src.ullVal; return S_OK;
    case VT_BOOL: n.integer = src.boolVal ? -1 : 0; return S_OK;
    case VT_ERROR: n.integer = src.scode; return S_OK;
    case VT_R4: n.kind = Number::Kind::Real; n.real = src.fltVal; return S_OK;
    case VT_R8: n.kind = Number::Kind::Real; n.real = src.dblVal; return S_OK;
    case VT_DATE: n.kind = Number::Kind::Real; n.real = src.date; return S_OK;
    case VT_CY: n.kind = Number::Kind::Currency; n.currency = src.cyVal.int64; return S_OK;
    case VT_BSTR: return parseNumberText(src.bstrVal, n);
    case VT_DECIMAL: {
        if (src.decVal.scale > 28)
            return DISP_E_OVERFLOW;
        unsigned __int128 mantissa = decimalMantissa(src.decVal);
        bool negative = (src.decVal.sign & 0x80) != 0;
        if (src.decVal.scale == 0) {
            n.integer = negative ? -Wide(mantissa) : Wide(mantissa);
            return S_OK;
        }
        n.kind = Number::Kind::Real;
        n.real = double(mantissa) / std::pow(10.0, src.decVal.scale);
        if (negative)
            n.real = -n.real;
        return S_OK;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// ---------------------------------------------------------------------------
// Writing the target.

HRESULT writeInteger(const VARIANT& src, const Number& n, VARTYPE vt, VARIANT& out)
{
    Wide value = 0;
    // True converts to an unsigned type as all bits set, as in Basic.
    if (src.vt == VT_BOOL && isUnsignedType(vt)) {
        Wide low, high;
        integerRange(vt, low, high);
        value = src.boolVal ? high : 0;
    } else {
        HRESULT hr = toInteger(n, value);
        if (FAILED(hr))
            return hr;
    }
    Wide low, high;
    integerRange(vt, low, high);
    if (value < low || value > high)
        return DISP_E_OVERFLOW;
    out.vt = vt;
    switch (vt) {
    case VT_I1: out.cVal = CHAR(value); break;
    case VT_UI1: out.bVal = BYTE(value); break;
    case VT_I2: out.iVal = SHORT(value); break;
    case VT_UI2: out.uiVal = USHORT(value); break;
    case VT_I4: out.lVal = LONG(value); break;
    case VT_INT: out.intVal = INT(value); break;
    case VT_UI4: out.ulVal = ULONG(value); break;
    case VT_UINT: out.uintVal = UINT(value); break;
    case VT_I8: out.llVal = LONGLONG(value); break;
    default: out.ullVal = ULONGLONG(value); break;
    }
    return S_OK;
}

HRESULT writeCurrency(const Number& n, VARIANT& out)
{
    Wide scaled = 0;
    switch (n.kind) {
    case Number::Kind::Currency:
        scaled = n.currency;
        break;
    case Number::Kind::Integer:
        if (n.integer > Wide(INT64_MAX) || n.integer < Wide(INT64_MIN))
            return DISP_E_OVERFLOW;
        scaled = n.integer * 10000;
        break;
    case Number::Kind::Real: {
        if (!std::isfinite(n.real))
            return DISP_E_OVERFLOW;
        double rounded = roundHalfEven(n.real * 10000.0);
        if (std::fabs(rounded) >= 0x1p64)
            return DISP_E_OVERFLOW;
        scaled = Wide(rounded);
        break;
    }
    }
    if (scaled > Wide(INT64_MAX) || scaled < Wide(INT64_MIN))
        return DISP_E_OVERFLOW;
    out.vt = VT_CY;
    out.cyVal.int64 = LONGLONG(scaled);
    return S_OK;
}

HRESULT writeReal(const Number& n, VARTYPE vt, VARIANT& out)
{
    double value = toDouble(n);
    switch (vt) {
    case VT_R4:
        if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
            return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = float(value);
        return S_OK;
    case VT_R8:
        out.vt = VT_R8;
        out.dblVal = value;
        return S_OK;
    default:
        if (!(value >= kMinDate && value < kMaxDateExclusive))
            return DISP_E_OVERFLOW;
        out.vt = VT_DATE;
        out.date = value;
        return S_OK;
    }
}

HRESULT writeText(const VARIANT& src, VARIANT& out)
{
    switch (src.vt) {
    case VT_EMPTY:
        return makeText("", out);
    case VT_BOOL:
        return makeText(src.boolVal ? "True" : "False", out);
    case VT_R4:
        return makeText(formatReal(src.fltVal, 7), out);
    case VT_R8:
        return makeText(formatReal(src.dblVal, 15), out);
    case VT_CY: {
        LONGLONG value = src.cyVal.int64;
        unsigned __int128 magnitude = value < 0 ? (unsigned __int128)(-(Wide)value) : (unsigned __int128)value;
        return makeText(formatScaled(magnitude, 4, value < 0), out);
    }
    case VT_DECIMAL: {
        if (src.decVal.scale > 28)
            return DISP_E_OVERFLOW;
        return makeText(formatScaled(decimalMantissa(src.decVal), src.decVal.scale,
                                     (src.decVal.sign & 0x80) != 0),
                        out);
    }
    case VT_DATE:
    case VT_ERROR:
        return DISP_E_TYPEMISMATCH;
    default: {
        if (!isIntegerType(src.vt))
            return DISP_E_TYPEMISMATCH;
        Number n;
        HRESULT hr = readNumber(src, n);
        if (FAILED(hr))
            return hr;
        return makeText(formatInteger(n.integer), out);
    }
    }
}

HRESULT writeBool(const VARIANT& src, VARIANT& out)
{
    if (src.vt == VT_ERROR)
        return DISP_E_TYPEMISMATCH;
    if (src.vt == VT_BSTR) {
        std::string text;
        if (trimmedAscii(src.bstrVal, text)) {
            if (equalsIgnoringCase(text, "true")) {
                out.vt = VT_BOOL;
                out.boolVal = VARIANT_TRUE;
                return S_OK;
            }
            if (equalsIgnoringCase(text, "false")) {
                out.vt = VT_BOOL;
                out.boolVal = VARIANT_FALSE;
                return S_OK;
            }
        }
    }
    Number n;
    HRESULT hr = readNumber(src, n);
    if (FAILED(hr))
        return hr;
    bool truth = false;
    switch (n.kind) {
    case Number::Kind::Integer: truth = n.integer != 0; break;
    case Number::Kind::Currency: truth = n.currency != 0; break;
    case Number::Kind::Real: truth = n.real != 0.0; break;
    }
    out.vt = VT_BOOL;
    out.boolVal = truth ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT writeError(const VARIANT& src, VARIANT& out)
{
    if (!isIntegerType(src.vt))
        return DISP_E_TYPEMISMATCH;
    Number n;
    HRESULT hr = readNumber(src, n);
    if (FAILED(hr))
        return hr;
    // Status codes are often written as unsigned 32-bit numbers.
    if (n.integer < Wide(INT32_MIN) || n.integer > Wide(UINT32_MAX))
        return DISP_E_OVERFLOW;
    out.vt = VT_ERROR;
    out.scode = SCODE(uint32_t(n.integer));
    return S_OK;
}

HRESULT convert(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT& out, int depth);

HRESULT convertObject(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT& out, int depth)
{
    IUnknown* object = src.punkVal;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        out.vt = vt;
        out.punkVal = nullptr;
        if (!object)
            return S_OK;
        void* found = nullptr;
        HRESULT hr = object->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &found);
        if (FAILED(hr) || !found) {
            out.vt = VT_EMPTY;
            return DISP_E_TYPEMISMATCH;
        }
        if (vt == VT_DISPATCH)
            out.pdispVal = static_cast<IDispatch*>(found);
        else
            out.punkVal = static_cast<IUnknown*>(found);
        return S_OK;
    }
    if ((flags & VARIANT_NOVALUEPROP) || depth >= kMaxValueDepth || !object)
        return DISP_E_TYPEMISMATCH;
    IDispatch* dispatch = nullptr;
    if (src.vt == VT_DISPATCH) {
        dispatch = src.pdispVal;
        dispatch->AddRef();
    } else {
        void* found = nullptr;
        if (FAILED(object->QueryInterface(IID_IDispatch, &found)) || !found)
            return DISP_E_TYPEMISMATCH;
        dispatch = static_cast<IDispatch*>(found);
    }
    DISPPARAMS none = { nullptr, nullptr, 0, 0 };
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = dispatch->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                  &none, &value, nullptr, nullptr);
    dispatch->Release();
    if (FAILED(hr) || !ce::IsValidVariantType(value.vt)) {
        VariantClear(&value);
        return DISP_E_TYPEMISMATCH;
    }
    if (value.vt & VT_BYREF) {
        hr = VariantCopyInd(&value, &value);
        if (FAILED(hr))
            return hr;
    }
    hr = convert(value, vt, flags, out, depth + 1);
    VariantClear(&value);
    return hr;
}

// Converts a plain source into out (empty); out stays empty on failure.
HRESULT convert(const VARIANT& src, VARTYPE vt, USHORT flags, VARIANT& out, int depth)
{
    VARTYPE from = src.vt;
    if (vt == VT_VARIANT || from == vt)
        return VariantCopy(&out, &src);
    if (vt == VT_EMPTY) {
        out.vt = VT_EMPTY;
        return S_OK;
    }
    if (vt == VT_NULL) {
        if (from != VT_EMPTY)
            return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    if (from == VT_NULL || ((from | vt) & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    if (from == VT_UNKNOWN || from == VT_DISPATCH)
        return convertObject(src, vt, flags, out, depth);

    switch (vt) {
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_DECIMAL:
        return DISP_E_TYPEMISMATCH;
    case VT_BSTR:
        return writeText(src, out);
    case VT_BOOL:
        return writeBool(src, out);
    case VT_ERROR:
        return writeError(src, out);
    default:
        break;
    }

    if (from == VT_ERROR && !isIntegerType(vt))
        return DISP_E_TYPEMISMATCH;
    if (from == VT_BSTR && vt == VT_DATE)
        return DISP_E_TYPEMISMATCH;
    Number n;
    HRESULT hr = readNumber(src, n);
    if (FAILED(hr))
        return hr;
    if (isIntegerType(vt))
        return writeInteger(src, n, vt, out);
    if (vt == VT_CY)
        return writeCurrency(n, out);
    return writeReal(n, vt, out);
}

} // namespace

CE_BEGIN_DECLS

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID lcid, USHORT wFlags,
                            VARTYPE vt)
{
    (void)lcid; // Conversions are locale-neutral.
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    if (!ce::IsValidVariantType(pvarSrc->vt) || !isSupportedTarget(vt))
        return DISP_E_BADVARTYPE;

    VARIANT plain;
    VariantInit(&plain);
    const VARIANT* source = pvarSrc;
    if (pvarSrc->vt & VT_BYREF) {
        HRESULT hr = VariantCopyInd(&plain, pvarSrc);
        if (FAILED(hr))
            return hr;
        source = &plain;
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = convert(*source, vt, wFlags, result, 0);
    VariantClear(&plain);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The result owns its own copy, so clearing a destination that is also
    // the source loses nothing.
    hr = VariantClear(pvargDest);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    *pvargDest = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}

CE_END_DECLS
