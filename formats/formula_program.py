"""Workbook formulas evaluated by the desktop application's isolated Python worker.

The host's workbook owns source and identity. This program returns only a derived view of values,
following dependencies recursively and detecting cycles across sheets.
"""

# A formula must produce a finite JSON value, never a Python object.
# Office dates are numbers, including the fictitious 1900-02-29 at serial 60, while Python formulas
# may use the datetime module directly when they want ISO text.

import ast
import builtins
import datetime
import decimal
import fnmatch
import json
import math
import re
import statistics

MAX_COLUMN = 16384
MAX_ROW = 1048576
MAX_RANGE_CELLS = 1000000

ADDRESS = re.compile(r"\$?([A-Za-z]{1,3})\$?([1-9][0-9]*)")
# A valid address in its canonical form ("B2", never "b2" or "$B$2"): up to column XFD and row
# 1,048,576.
CANONICAL_ADDRESS = re.compile(
    r"(?:[A-Z]{1,2}|[A-W][A-Z]{2}|X[A-E][A-Z]|XF[A-D])"
    r"(?:[1-9][0-9]{0,5}|10[0-3][0-9]{4}|104[0-7][0-9]{3}|1048[0-4][0-9]{2}|10485[0-6][0-9]"
    r"|104857[0-6])"
)
OFFICE_TOKEN = re.compile(
    r'"(?:[^"]|"")*"'
    r"|'(?:[^']|'')*'"
    r"|\$?[^\W\d][\w$]*"
    r"|[0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?"
    r"|<>|<=|>="
    r"|\s+"
    r"|.",
    re.DOTALL,
)
OFFICE_BRACKETS = re.compile(r"\[([^\]]*)\]")
# Formulas that differ only in their addresses (a running total's B1+A2, B2+A3, ...) share one
# compiled form, found by the formula's text with each address replaced by a NUL.
# A native formula of only these characters holds no string, comment, line break, "$" or name
# beginning with "_", so the names in it that are addresses can be told from its text alone: a
# name that is neither part of a longer name or number nor an attribute's, or the attribute of a
# name alone, which may name a sheet (Data.A1).
NATIVE_PLAIN = re.compile(r"[A-Za-z0-9 \t+\-*/%()<>=!,.\[\]{}:&|^~@]*")
NATIVE_ADDRESS = re.compile(
    r"(?<![\w.])([A-Za-z][A-Za-z0-9]*\s*\.\s*)?([A-Za-z]{1,3}[1-9][0-9]*)(?!\w)(?!\s*\.)")
# Python's keywords, which name no sheet before a dot (True.A1 is an attribute of True).
KEYWORDS = frozenset((
    "False", "None", "True", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if",
    "import", "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try",
    "while", "with", "yield",
))
# The same in a formula without a dot, which has no attributes.
NATIVE_NAME_ADDRESS = re.compile(r"(?<!\w)([A-Za-z]{1,3}[1-9][0-9]*)(?!\w)")
# In an Office formula, after its brackets and prefixes are gone: the addresses that are tokens
# of their own and name no sheet, outside the quoted texts (matched first so as to be skipped).
OFFICE_ADDRESS = re.compile(
    r"""("(?:[^"]|"")*"|'(?:[^']|'')*')"""
    r"|(?<![\w$])(\$?[A-Za-z]{1,3}\$?[1-9][0-9]*)(?![\w$])(?!\s*[!.])"
)
# The same in a formula without quotes.
OFFICE_PLAIN_ADDRESS = re.compile(
    r"(?<![\w$])(\$?[A-Za-z]{1,3}\$?[1-9][0-9]*)(?![\w$])(?!\s*[!.])")
# The names a formula's compiled form takes: its addresses, and the reading of one on its sheet.
PLACEHOLDER = re.compile(r"_[0-9]+|_OWN")
OFFICE_OPERATORS = {"%": "/100", "^": "**", "<>": "!=", "=": "==", ";": ",", "&": "|"}
# The Office function names a formula in Office syntax may write in any case.
OFFICE_FUNCTIONS = frozenset((
    "ABS", "AND", "AVERAGE", "CONCAT", "COUNT", "COUNTA", "COUNTIF", "DATE", "FALSE", "IF", "LEN",
    "MAX", "MIN", "MOD", "NOT", "OR", "POWER", "ROUND", "SQRT", "SUM", "TODAY", "TRUE",
))
CRITERIA_OPERATORS = ("<=", ">=", "<>", "=", "<", ">")
CRITERIA_TESTS = {
    "<=": lambda a, b: a <= b,
    ">=": lambda a, b: a >= b,
    "<>": lambda a, b: a != b,
    "=": lambda a, b: a == b,
    "<": lambda a, b: a < b,
    ">": lambda a, b: a > b,
}
LINE_BREAKS = frozenset("\n\r\v\f\x1c\x1d\x1e\x85\u2028\u2029")
EXCEPTION_CODES = {
    ZeroDivisionError: "#DIV/0!",
    NameError: "#NAME?",
    SyntaxError: "#SYNTAX!",
    ValueError: "#VALUE!",
    TypeError: "#VALUE!",
    OverflowError: "#NUM!",
}
# Address texts already read: (column, row, canonical text), or () for an invalid one; a bounded
# number, as formulas may name any text.
PARSED_ADDRESSES = {}
MAX_PARSED_ADDRESSES = 1 << 17
# How many cells one cell's evaluation may read through, each still to be computed, before it
# stops and the cells it reached are computed first, on the program's own stack: a chain of any
# length then needs no more of the interpreter's stack than this many readings.
MAX_NESTING = 20
BUILTIN_NAMES = (
    "abs", "all", "any", "bool", "dict", "enumerate", "filter", "float", "int", "len", "list",
    "map", "max", "min", "pow", "range", "round", "set", "sorted", "str", "sum", "tuple", "zip",
)


def interpreter_types():
    # A cell is a Python expression from outside: these kinds of object reach the interpreter
    # itself, so no attribute read from a formula may yield one.
    generator = (item for item in ())
    try:
        raise ValueError
    except ValueError as error:
        traceback = error.__traceback__
    return (type(math), type(generator.gi_frame), type(generator.gi_code), type(traceback))


INTERPRETER_TYPES = interpreter_types()


# Modules the datetime module's compiled code imports while a formula runs (today, strftime,
# strptime): it imports through the formula's built-ins, which formulas themselves cannot name.
DATETIME_IMPORTS = frozenset(("time", "_strptime"))


def datetime_import(name, *args, **kwargs):
    if name not in DATETIME_IMPORTS:
        raise ImportError(name)
    return builtins.__import__(name, *args, **kwargs)


class CellError(Exception):
    """A cell's failure with its error code."""

    def __init__(self, code):
        super().__init__(code)
        self.code = code


class Pending(BaseException):
    """Stops the evaluation of cells that reached, past the nesting bound, cells not yet computed:
    `cells` are to be computed first, in reading order, and `waiting` are the cells whose
    evaluation stopped, innermost first. Not an Exception, so that no cell records it."""

    def __init__(self, cells):
        super().__init__()
        self.cells = cells
        self.waiting = []


class Reading:
    """The cells one stopped reading needs, computed in its order: after one that fails, the
    reading fails there too and the rest are left for later."""

    __slots__ = ("failed",)

    def __init__(self):
        self.failed = False


def is_formula(cell):
    if not isinstance(cell, dict) or cell.get("text", False):
        return False
    source = cell.get("source", "")
    return isinstance(source, str) and source.startswith("=")


def error_code(error):
    if isinstance(error, CellError):
        return error.code
    return EXCEPTION_CODES.get(type(error), "#ERROR!")


def parse_address(text):
    """(column, row, canonical text) of an address text, column and row from 1 ("$b$2" is
    (2, 2, "B2")), or None when it is not a valid address."""
    if not isinstance(text, str):
        return None
    found = PARSED_ADDRESSES.get(text)
    if found is None:
        found = read_address(text)
        if len(PARSED_ADDRESSES) < MAX_PARSED_ADDRESSES:
            PARSED_ADDRESSES[text] = found
    return found or None


def read_address(text):
    match = ADDRESS.fullmatch(text)
    if match is None or len(match.group(2)) > 7:
        return ()
    column = 0
    for letter in match.group(1).upper():
        column = column * 26 + ord(letter) - ord("A") + 1
    row = int(match.group(2))
    if column > MAX_COLUMN or row > MAX_ROW:
        return ()
    return column, row, column_letters(column) + str(row)


def column_letters(column):
    letters = ""
    while column:
        column, rest = divmod(column - 1, 26)
        letters = chr(ord("A") + rest) + letters
    return letters


def looks_like_address(text):
    return ADDRESS.fullmatch(text) is not None


def literal(source, text=False):
    if text:
        return source
    if source.startswith("'"):
        return source[1:]
    stripped = source.strip()
    if stripped.lower() in ("true", "false"):
        return stripped.lower() == "true"
    if not stripped:
        return ""
    try:
        number = float(stripped)
    except ValueError:
        return source
    if not math.isfinite(number):
        return source
    if number.is_integer():
        return int(number)
    return number


def flatten(values):
    out = []
    stack = [iter(values)]
    while stack:
        for value in stack[-1]:
            if isinstance(value, (list, tuple)):
                stack.append(iter(value))
                break
            out.append(value)
        else:
            stack.pop()
    return out


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def numbers(values):
    return [value for value in flatten(values) if is_number(value)]


def SUM(*values):
    return sum(numbers(values))


def AVERAGE(*values):
    return statistics.mean(numbers(values))


def MIN(*values):
    return min(numbers(values))


def MAX(*values):
    return max(numbers(values))


def COUNT(*values):
    return len(numbers(values))


def COUNTA(*values):
    return sum(1 for value in flatten(values) if value is not None and value != "")


def ROUND(value, digits=0):
    digits = max(-10000, min(10000, int(digits)))
    try:
        number = decimal.Decimal(str(value))
        if not number.is_finite():
            raise CellError("#ERROR!")
        if number.as_tuple().exponent >= -digits:
            return float(number)
        precision = max(1, number.adjusted() + digits + 2)
        context = decimal.Context(prec=precision, rounding=decimal.ROUND_HALF_UP)
        return float(number.quantize(decimal.Decimal(1).scaleb(-digits), context=context))
    except decimal.InvalidOperation:
        raise CellError("#ERROR!") from None


def COUNTIF(values, criteria):
    values = flatten([values])
    if not isinstance(criteria, str):
        return sum(1 for value in values if value == criteria)
    if any(character in LINE_BREAKS for character in criteria):
        raise CellError("#VALUE!")
    operator = next((op for op in CRITERIA_OPERATORS if criteria.startswith(op)), "")
    target = literal(criteria[len(operator):])
    operator = operator or "="
    if isinstance(target, str):
        if operator not in ("=", "<>"):
            return 0
        pattern = target.casefold()
        wanted = operator == "="
        return sum(1 for value in values
                   if fnmatch.fnmatchcase(str(value).casefold(), pattern) == wanted)
    test = CRITERIA_TESTS[operator]
    count = 0
    for value in values:
        try:
            count += bool(test(value, target))
        except TypeError:
            pass
    return count


def ABS(x):
    return abs(x)


def SQRT(x):
    return math.sqrt(x)


def POWER(x, y):
    return x ** y


def AND(*values):
    return all(flatten(values))


def OR(*values):
    return any(flatten(values))


def NOT(x):
    return not x


def MOD(x, y):
    return x % y


def LEN(x):
    return len(str(x))


def CONCAT(*values):
    return "".join(str(value) for value in flatten(values))


def TRUE():
    return True


def FALSE():
    return False


DAY_ZERO = datetime.date(1899, 12, 31)
FICTITIOUS_LEAP_DAY_AFTER = datetime.date(1900, 3, 1)


def DATE(year, month, day):
    year, month, day = int(year), int(month), int(day)
    if 0 <= year <= 1899:
        year += 1900
    year += (month - 1) // 12
    month = (month - 1) % 12 + 1
    if not 1 <= year <= 9999:
        raise CellError("#VALUE!")
    first = datetime.date(year, month, 1)
    serial = (first - DAY_ZERO).days
    if first >= FICTITIOUS_LEAP_DAY_AFTER:
        serial += 1
    return serial + day - 1


def TODAY():
    today = datetime.date.today()
    return DATE(today.year, today.month, today.day)


def guarded_attribute(value, name):
    if name.startswith("_"):
        raise CellError("#NAME?")
    found = getattr(value, name)
    if isinstance(found, INTERPRETER_TYPES):
        raise CellError("#NAME?")
    return found


class Workbook:
    def __init__(self, data):
        self.sheets = {}
        self.ids_by_name = {}
        self.results = {}
        self.order = []
        for sheet in data["sheets"]:
            sheet_id, name, cells = sheet["id"], sheet["name"], sheet["cells"]
            self.sheets[sheet_id] = cells
            self.ids_by_name[name.casefold()] = sheet_id
            self.results.setdefault(sheet_id, {})
            self.order.append((sheet_id, cells))
        # The cycle guard, by sheet, and how many evaluations are nested now.
        self.evaluating = {sheet_id: set() for sheet_id in self.sheets}
        self.depth = 0
        # The sheet texts that formulas name most (every id, through _SHEET, and every name)
        # resolved once, the input's addresses that are already canonical, and by sheet the
        # addresses of the cells that hold formulas.
        self.resolved = {}
        self.canonical = set()
        for sheet in data["sheets"]:
            for text in (sheet["id"], sheet["name"]):
                if isinstance(text, str):
                    self.resolved[text] = self.resolve(text)
            self.canonical.update(filter(CANONICAL_ADDRESS.fullmatch, sheet["cells"]))
        self.formula_cells = {
            sheet_id: {address for address, cell in cells.items() if is_formula(cell)}
            for sheet_id, cells in self.sheets.items()
        }
        self.builtins = {name: getattr(builtins, name) for name in BUILTIN_NAMES}
        self.builtins["__import__"] = datetime_import
        self.functions = {
            "SUM": SUM, "AVERAGE": AVERAGE, "MIN": MIN, "MAX": MAX, "COUNT": COUNT,
            "COUNTA": COUNTA, "ROUND": ROUND, "COUNTIF": COUNTIF, "ABS": ABS, "SQRT": SQRT,
            "POWER": POWER, "AND": AND, "OR": OR, "NOT": NOT, "MOD": MOD, "LEN": LEN,
            "CONCAT": CONCAT, "TRUE": TRUE, "FALSE": FALSE, "TODAY": TODAY, "DATE": DATE,
            "_REF": self.reference, "_RANGE": self.range,
            "math": math, "statistics": statistics, "datetime": datetime,
            "_ATTR": guarded_attribute,
        }
        # The globals of the compiled formulas that rebind no name, which therefore cannot
        # change them.
        self.globals = dict(self.functions)
        self.globals["__builtins__"] = dict(self.builtins)
        # Compiled forms by the text they were compiled from; None for a text that does not
        # parse.
        self.native_templates = {}
        self.native_texts = {}
        self.office_templates = {}
        self.office_texts = {}
        # Each sheet's cell and cells, as its formulas see them.
        self.readers = {sheet_id: self.sheet_readers(sheet_id) for sheet_id in self.sheets}

    def resolve(self, sheet):
        if not isinstance(sheet, str):
            return None
        found = self.ids_by_name.get(sheet.casefold())
        if found is not None:
            return found
        return sheet if sheet in self.sheets else None

    def evaluate_all(self):
        for sheet_id, cells in self.order:
            results, formulas = self.results[sheet_id], self.formula_cells[sheet_id]
            for address in cells:
                if address not in self.canonical:
                    place = parse_address(address)
                    if place is None:
                        continue
                    address = place[2]
                if address in results:
                    continue
                if address in formulas:
                    self.compute_in_order(sheet_id, address)
                else:
                    self.compute(sheet_id, address)
        return {"values": self.results}

    def compute_in_order(self, sheet_id, address):
        """The reference step of a cell that no formula reads. When its reading goes too deep,
        the cells its formula names are computed first, each of them after the cells its own
        formula names, and so on, on a stack of the program's own, so that no reading nests
        however long the chain; what only evaluation finds (a computed address, a cycle) it meets
        as it would have anyway. The order changes no result, as none of these cells is computed
        inside another's evaluation. The stack holds only texts and flags: containers that
        lived long would make the interpreter's collector walk the whole input again and
        again."""
        try:
            self.lookup(sheet_id, address)
            return
        except CellError:
            return
        except Pending as pending:
            for waiting_sheet, waiting in pending.waiting:
                self.evaluating[waiting_sheet].discard(waiting)
        # Each entry: its sheet and address and, once expanded, the compiled form of its formula
        # (None before, () for none) and the addresses that takes as a tuple, which the collector
        # stops watching.
        seen = {sheet_id: {address}}
        sheets, addresses, forms, taken = [sheet_id], [address], [None], [()]
        while sheets:
            sheet_id, address = sheets[-1], addresses[-1]
            if forms[-1] is not None:
                sheets.pop()
                addresses.pop()
                self.compute(sheet_id, address, forms.pop(), taken.pop())
                continue
            forms[-1], taken[-1], named_cells = self.named_cells(sheet_id, address)
            for sheet, named in named_cells:
                seen_on_sheet = seen.setdefault(sheet, set())
                if named not in seen_on_sheet:
                    seen_on_sheet.add(named)
                    sheets.append(sheet)
                    addresses.append(named)
                    forms.append(None)
                    taken.append(())

    def named_cells(self, sheet_id, address):
        """The compiled form of the formula at a cell and its addresses (() and () when the cell
        holds none or is computed), and the formula cells not yet computed that it names, last
        first (the order in which they are best computed from a stack)."""
        if address not in self.formula_cells[sheet_id] or address in self.results[sheet_id]:
            return (), (), ()
        try:
            form, addresses = self.form(self.sheets[sheet_id][address])
        except Exception:
            return (), (), ()  # its evaluation fails the same way and records it
        found = []
        canonical = self.canonical
        for i in range(len(addresses) - 1, -1, -1):
            named, name = addresses[i], form.sheets[i]
            sheet = sheet_id if name is None else self.resolve(name)
            if sheet is None:
                continue
            if named not in canonical:
                place = parse_address(named)
                if place is None:
                    continue
                named = place[2]
            if named in self.formula_cells[sheet] and named not in self.results[sheet]:
                found.append((sheet, named))
        return form, tuple(addresses), found

    def compute(self, sheet_id, address, form=(), addresses=()):
        """The reference step of a cell that no formula reads, for a resolved sheet and a canonical
        address; an error is recorded at the cell. `form` may be its compiled form, taking
        `addresses`."""
        try:
            self.lookup(sheet_id, address, form, addresses)
        except CellError:
            pass
        except Pending as pending:
            self.resume(sheet_id, address, pending)

    def resume(self, sheet_id, address, pending):
        """Computes a cell whose reading stopped: the cells it stopped at first, on a stack of the
        program's own that holds the chain of readings a recursion would, each reading evaluated
        again once what it needs is there."""
        stack = [(sheet_id, address, None)]
        while stack:
            if pending is not None:
                # The last waiting cell is the one on top, which stays where it is.
                stack.extend((*waiting, None) for waiting in reversed(pending.waiting[:-1]))
                reading = Reading()
                stack.extend((*cell, reading) for cell in reversed(pending.cells))
                pending = None
            sheet_id, address, reading = stack[-1]
            recorded = self.results[sheet_id].get(address)
            if recorded is not None or (reading is not None and reading.failed):
                if reading is not None and recorded is not None and "error" in recorded:
                    reading.failed = True
                stack.pop()
                continue
            self.evaluating[sheet_id].discard(address)  # a waiting cell's turn
            try:
                self.lookup(sheet_id, address)
            except Pending as stopped:
                pending = stopped
                continue
            except CellError:
                if reading is not None:
                    reading.failed = True
            stack.pop()

    def reference(self, sheet, address):
        sheet_id = self.resolved.get(sheet) if type(sheet) is str else None
        if sheet_id is None:
            sheet_id = self.resolve(sheet)
            if sheet_id is None:
                raise CellError("#REF!")
        if type(address) is not str or address not in self.canonical:
            place = parse_address(address)
            if place is None:
                raise CellError("#REF!")
            address = place[2]
        return self.lookup(sheet_id, address)

    def lookup(self, sheet_id, address, form=(), addresses=()):
        """The reference step from its third step, for a resolved sheet and a canonical address;
        `form` may be the cell's compiled form, taking `addresses`."""
        results = self.results[sheet_id]
        recorded = results.get(address)
        if recorded is not None:
            if "error" in recorded:
                raise CellError(recorded["error"])
            return recorded["value"]
        if address not in self.formula_cells[sheet_id]:
            cell = self.sheets[sheet_id].get(address)
            if cell is None:
                return 0
            # Read without the cycle guard: a literal reads no other cell.
            try:
                value = json_value(literal(cell.get("source", ""), cell.get("text", False)))
            except Exception as error:
                code = error_code(error)
                results[address] = {"value": None, "error": code}
                raise CellError(code) from None
            results[address] = {"value": value}
            return value
        evaluating = self.evaluating[sheet_id]
        if address in evaluating:
            raise CellError("#CYCLE!")
        if self.depth >= MAX_NESTING:
            raise Pending([(sheet_id, address)])
        evaluating.add(address)
        self.depth += 1
        try:
            if not form:
                form, addresses = self.form(self.sheets[sheet_id][address])
            if form.function is None:
                value = form.run(sheet_id, addresses)
            else:
                value = form.function(sheet_id, *self.readers[sheet_id], *addresses)
            value = json_value(value)
        except Pending as pending:
            pending.waiting.append((sheet_id, address))  # stays in the cycle guard: it waits
            raise
        except Exception as error:
            evaluating.discard(address)
            code = error_code(error)
            results[address] = {"value": None, "error": code}
            raise CellError(code) from None
        finally:
            self.depth -= 1
        evaluating.discard(address)
        results[address] = {"value": value}
        return value

    def range(self, sheet, first, last=None):
        if last is None:
            if not isinstance(first, str):
                raise CellError("#REF!")
            first, colon, last = first.partition(":")
            if not colon:
                last = first
        start, end = parse_address(first), parse_address(last)
        if start is None or end is None:
            raise CellError("#REF!")
        left, right = sorted((start[0], end[0]))
        top, bottom = sorted((start[1], end[1]))
        if (right - left + 1) * (bottom - top + 1) > MAX_RANGE_CELLS:
            raise CellError("#RANGE!")
        sheet_id = self.resolve(sheet)
        if sheet_id is None:
            raise CellError("#REF!")
        columns = [column_letters(column) for column in range(left, right + 1)]
        if self.depth >= MAX_NESTING:
            self.stop_before(sheet_id, (letters + str(row) for row in range(top, bottom + 1)
                                        for letters in columns))
        return [self.lookup(sheet_id, letters + str(row))
                for row in range(top, bottom + 1) for letters in columns]

    def stop_before(self, sheet_id, addresses):
        """Past the nesting bound, stops a reading of these cells at the formulas among them that
        it would compute, up to the first one whose reading fails (an error or a cycle)."""
        results, formulas = self.results[sheet_id], self.formula_cells[sheet_id]
        needed = []
        for address in addresses:
            recorded = results.get(address)
            if recorded is not None:
                if "error" in recorded:
                    break
                continue
            if address not in formulas:
                continue
            if address in self.evaluating[sheet_id]:
                break
            needed.append((sheet_id, address))
        if needed:
            raise Pending(needed)

    def form(self, cell):
        """The compiled form of a formula cell and the addresses it takes."""
        expression = cell["source"][1:].strip()
        if cell.get("officeFormula", False):
            return self.office_formula(expression)
        return self.native_formula(expression)

    def native_formula(self, expression):
        """The compiled form of a native formula and the addresses it takes."""
        if NATIVE_PLAIN.fullmatch(expression) and ". " not in expression \
                and ".\t" not in expression:
            if "." not in expression:
                parts = NATIVE_NAME_ADDRESS.split(expression)
                form = self.native_templates.get("\0".join(parts[::2]))
                if form is not None:
                    return form, parts[1::2]
            # Split into text, sheet prefix (Data.) or None, address, text, ...
            parts = NATIVE_ADDRESS.split(expression)
            addresses, sheets = [], []
            for i in range(1, len(parts), 3):
                prefix = parts[i]
                if prefix is None:
                    parts[i] = ""
                    sheets.append(None)
                else:
                    name = prefix.rstrip()[:-1].rstrip()
                    if name in KEYWORDS or (self.resolved.get(name) or self.resolve(name)) is None:
                        continue  # the attribute of something else, which the guard reads
                    sheets.append(name)
                addresses.append(parts[i + 1])
                parts[i + 1] = "\0"
            key = "".join(parts)
            form = self.native_templates.get(key, self)
            if form is self:
                pieces, taken = [parts[0]], 0
                for i in range(1, len(parts), 3):
                    if parts[i + 1] == "\0":
                        sheet = sheets[taken]
                        pieces.append("_OWN(_%d)" % taken if sheet is None else
                                      "_REF(%r,_%d)" % (sheet, taken))
                        taken += 1
                    else:
                        pieces.append(parts[i] + parts[i + 1])
                    pieces.append(parts[i + 2])
                # A text in which an address is no name that reads a cell (the target of :=, a
                # keyword) does not parse so; it is compiled as written instead.
                form = self.compiled("".join(pieces), False, sheets)
                self.native_templates[key] = form
            if form is not None:
                return form, addresses
        form = self.native_texts.get(expression, self)
        if form is self:
            form = self.native_texts[expression] = self.compiled(expression, False)
        if form is not None:
            return form, ()
        return self.office_formula(expression)

    def office_formula(self, expression):
        expression = office_text(expression)
        if "'" not in expression and '"' not in expression and "\0" not in expression:
            parts = OFFICE_PLAIN_ADDRESS.split(expression)
            form = self.office_templates.get("\0".join(parts[::2]))
            if form is not None:
                return form, parts[1::2]
        if "\0" not in expression:
            parts = OFFICE_ADDRESS.split(expression)
            addresses = [address for address in parts[2::3] if address is not None]
            for i in range(2, len(parts), 3):
                if parts[i] is not None:
                    parts[i] = "\0"
            key = "".join(part for part in parts if part is not None)
            form = self.office_templates.get(key, self)
            if form is self:
                sheets = []
                text = office_to_python(key, sheets)
                form = None if text is None else self.compiled(text, True, sheets)
                self.office_templates[key] = form
            if form is not None:
                return form, addresses
        form = self.office_texts.get(expression, self)
        if form is self:
            form = self.office_texts[expression] = self.compiled(office_to_python(expression), True)
        return form, ()

    def compiled(self, text, office, sheets=None):
        """The compiled form of a formula's Python text. Given `sheets`, the text is one this
        program wrote, taking an address as _0, _1, ... for each entry, the sheet name written
        with it or None for the formula's own, and reading those with _OWN. For a text that does
        not parse: None for a native formula, one that fails with "#SYNTAX!" for an Office
        formula."""
        written = sheets is not None
        sheets = sheets or ()
        tree = parse(text)
        if tree is None:
            return Form(sheets, run=failing("#SYNTAX!")) if office else None
        try:
            tree = References(self, office).visit(tree)
        except CellError as error:
            return Form(sheets, run=failing(error.code))
        names = ["_%d" % i for i in range(len(sheets))]
        if any(isinstance(node, ast.NamedExpr) for node in ast.walk(tree)):
            # A formula that rebinds names gets globals of its own, as the rebinding must not be
            # seen by any other cell.
            code = compile(tree, "<formula>", "eval")

            def run(sheet_id, addresses):
                names_of_cell = self.namespace(sheet_id)
                if written:
                    names_of_cell["_OWN"] = self.readers[sheet_id][2]
                names_of_cell.update(zip(names, addresses))
                return eval(code, names_of_cell)
            return Form(sheets, run=run)
        # In a formula's own text the reading takes a name no formula can write, so that _OWN
        # stays unknown there as before.
        own = "_OWN" if written else "__own"
        parameters = [ast.arg(arg=name) for name in ("_SHEET", "cell", "cells", own, *names)]
        arguments = ast.arguments(posonlyargs=[], args=parameters, vararg=None, kwonlyargs=[],
                                  kw_defaults=[], kwarg=None, defaults=[])
        function = ast.Expression(located(ast.Lambda(args=arguments, body=tree.body), tree.body))
        ast.fix_missing_locations(function)
        return Form(sheets, function=eval(compile(function, "<formula>", "eval"), self.globals))

    def sheet_readers(self, sheet_id):
        """A sheet's cell and cells, and the reading of an address on it for compiled forms,
        which takes a value already recorded at once."""
        reference, results = self.reference, self.results[sheet_id]
        # Where the id names another sheet, a reading resolves it as the reference step does.
        shortcut = self.resolved.get(sheet_id) == sheet_id

        def own(address):
            recorded = results.get(address) if shortcut else None
            if recorded is not None and "error" not in recorded:
                return recorded["value"]
            return reference(sheet_id, address)
        return (lambda address, sheet=sheet_id: self.reference(sheet, address),
                lambda text, sheet=sheet_id: self.range(sheet, text), own)

    def namespace(self, sheet_id):
        # Each cell gets its own copy, so a formula that rebinds a name (with :=) changes no other.
        names = dict(self.functions)
        names["__builtins__"] = dict(self.builtins)
        names["_SHEET"] = sheet_id
        names["cell"], names["cells"], _ = self.sheet_readers(sheet_id)
        return names


class Form:
    """A formula's compiled form: function(sheet id, cell, cells, own, *addresses) evaluates it, or,
    when it has none, run(sheet id, addresses). `sheets` names, for each address it takes, the
    sheet text written with it or None for the formula's own."""

    __slots__ = ("function", "run", "sheets")

    def __init__(self, sheets, function=None, run=None):
        self.function = function
        self.run = run
        self.sheets = sheets


def failing(code):
    def run(sheet_id, addresses):
        raise CellError(code)
    return run


def parse(expression):
    try:
        return ast.parse(expression, mode="eval")
    except (SyntaxError, ValueError):
        return None


def json_value(value):
    kind = type(value)
    if kind is str or kind is int or kind is bool or value is None:
        return value
    if kind is float and math.isfinite(value):
        return value
    if isinstance(value, datetime.date):
        value = value.isoformat()
    return json.loads(json.dumps(value, allow_nan=False))


def located(node, at):
    # Placed where the node it stands for was, so that compiling needs no walk of the whole tree.
    node.lineno, node.col_offset = at.lineno, at.col_offset
    node.end_lineno, node.end_col_offset = at.end_lineno, at.end_col_offset
    return node


def call(at, name, *args):
    return located(ast.Call(func=located(ast.Name(id=name, ctx=ast.Load()), at),
                            args=list(args), keywords=[]), at)


def constant(at, value):
    return located(ast.Constant(value), at)


class References(ast.NodeTransformer):
    """Turns addresses into reference steps, IF into a conditional and, in Office syntax, "|"
    (the translation of "&") into CONCAT; every other attribute read goes through the guard."""

    def __init__(self, workbook, office):
        self.workbook = workbook
        self.office = office

    def visit_Name(self, node):
        if node.id.startswith("__"):
            # The interpreter's own names (__builtins__, __import__) are not the formula's.
            raise CellError("#NAME?")
        if isinstance(node.ctx, ast.Load) and looks_like_address(node.id):
            return call(node, "_REF", located(ast.Name(id="_SHEET", ctx=ast.Load()), node),
                        constant(node, node.id))
        return node

    def visit_Attribute(self, node):
        if (isinstance(node.ctx, ast.Load) and isinstance(node.value, ast.Name)
                and looks_like_address(node.attr)
                and self.workbook.resolve(node.value.id) is not None):
            return call(node, "_REF", constant(node, node.value.id), constant(node, node.attr))
        if not isinstance(node.ctx, ast.Load):
            # A formula never needs to write an attribute; one that did would change shared
            # modules under every later cell.
            raise CellError("#NAME?")
        return call(node, "_ATTR", self.visit(node.value), constant(node, node.attr))

    def visit_Call(self, node):
        self.generic_visit(node)
        if (isinstance(node.func, ast.Name) and node.func.id == "IF" and not node.keywords
                and len(node.args) in (2, 3)
                and not any(isinstance(arg, ast.Starred) for arg in node.args)):
            otherwise = node.args[2] if len(node.args) == 3 else constant(node, False)
            return located(ast.IfExp(test=node.args[0], body=node.args[1], orelse=otherwise), node)
        return node

    def visit_BinOp(self, node):
        self.generic_visit(node)
        if self.office and isinstance(node.op, ast.BitOr):
            return call(node, "CONCAT", node.left, node.right)
        return node


def bracket_reference(match):
    return match.group(1).replace("$", "").replace(":.", ":").lstrip(".")


def office_text(expression):
    """An Office formula without its prefix, its brackets and its "_xlfn." prefixes."""
    if expression.startswith("of:="):
        expression = expression[4:]
    elif expression.startswith("="):
        expression = expression[1:]
    if "[" in expression:
        expression = OFFICE_BRACKETS.sub(bracket_reference, expression)
    return expression.replace("_xlfn.", "")


def office_to_python(expression, sheets=None):
    """The Python text of an Office formula as office_text leaves it. Given a list, each NUL in the
    text stands for an address, written as the next of the names _0, _1, ..., and the list gets
    the sheet name written with it or None; a text that uses such a name itself then gives
    None."""
    tokens = [token for token in OFFICE_TOKEN.findall(expression) if not token.isspace()]
    placeholders = sheets is not None

    def is_address(token):
        return (placeholders and token == "\0") or looks_like_address(token)

    def address(token, sheet):
        if token != "\0" or not placeholders:
            return repr(token)
        sheets.append(sheet)
        return "_%d" % (len(sheets) - 1)

    out = []
    i = 0
    while i < len(tokens):
        token = tokens[i]
        sheet = None
        if i + 2 < len(tokens) and tokens[i + 1] in ("!", ".") and is_address(tokens[i + 2]):
            sheet = token[1:-1].replace("''", "'") if token.startswith("'") else token
            i += 2
            token = tokens[i]
        if is_address(token):
            written = "_SHEET" if sheet is None else repr(sheet)
            if i + 2 < len(tokens) and tokens[i + 1] == ":" and is_address(tokens[i + 2]):
                first = address(token, sheet)
                out.append("_RANGE(%s,%s,%s)" % (written, first, address(tokens[i + 2], sheet)))
                i += 3
            else:
                at = address(token, sheet)
                own = sheet is None and placeholders and token == "\0"
                out.append("_OWN(%s)" % at if own else "_REF(%s,%s)" % (written, at))
                i += 1
            continue
        following = tokens[i + 1] if i + 1 < len(tokens) else ""
        upper = token.upper()
        if token.startswith('"'):
            out.append(repr(token[1:-1].replace('""', '"')))
        elif upper in OFFICE_FUNCTIONS and following == "(":
            out.append(upper)
        elif upper in ("TRUE", "FALSE"):
            out.append(upper.capitalize())
        elif placeholders and PLACEHOLDER.fullmatch(token):
            return None
        else:
            out.append(OFFICE_OPERATORS.get(token, token))
        i += 1
    return "".join(out)


OUTPUT_JSON = json.dumps(Workbook(json.loads(INPUT_JSON)).evaluate_all(), allow_nan=False)
