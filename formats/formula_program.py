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
        self.evaluating = set()
        self.order = []
        for sheet in data["sheets"]:
            sheet_id, name, cells = sheet["id"], sheet["name"], sheet["cells"]
            self.sheets[sheet_id] = cells
            self.ids_by_name[name.casefold()] = sheet_id
            self.results.setdefault(sheet_id, {})
            self.order.append((sheet_id, cells))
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

    def resolve(self, sheet):
        if not isinstance(sheet, str):
            return None
        found = self.ids_by_name.get(sheet.casefold())
        if found is not None:
            return found
        return sheet if sheet in self.sheets else None

    def evaluate_all(self):
        for sheet_id, cells in self.order:
            for address in cells:
                try:
                    self.reference(sheet_id, address)
                except Exception:
                    pass  # recorded at the cell
        return {"values": self.results}

    def reference(self, sheet, address):
        sheet_id = self.resolve(sheet)
        if sheet_id is None:
            raise CellError("#REF!")
        place = parse_address(address)
        if place is None:
            raise CellError("#REF!")
        return self.lookup(sheet_id, place[2])

    def lookup(self, sheet_id, address):
        """The reference step from its third step, for a resolved sheet and a canonical address."""
        recorded = self.results[sheet_id].get(address)
        if recorded is not None:
            if "error" in recorded:
                raise CellError(recorded["error"])
            return recorded["value"]
        key = (sheet_id, address)
        if key in self.evaluating:
            raise CellError("#CYCLE!")
        cell = self.sheets[sheet_id].get(address)
        if cell is None:
            return 0
        self.evaluating.add(key)
        try:
            value = json_value(self.evaluate(sheet_id, cell))
        except Exception as error:
            code = error_code(error)
            self.results[sheet_id][address] = {"value": None, "error": code}
            raise CellError(code) from None
        finally:
            self.evaluating.discard(key)
        self.results[sheet_id][address] = {"value": value}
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
        return [self.lookup(sheet_id, letters + str(row))
                for row in range(top, bottom + 1) for letters in columns]

    def evaluate(self, sheet_id, cell):
        source = cell.get("source", "")
        if cell.get("text", False) or not source.startswith("="):
            return literal(source, cell.get("text", False))
        expression = source[1:].strip()
        office = bool(cell.get("officeFormula", False))
        if office:
            expression = office_to_python(expression)
        tree = parse(expression)
        if tree is None and not office:
            office = True
            tree = parse(office_to_python(expression))
        if tree is None:
            raise CellError("#SYNTAX!")
        tree = References(self, office).visit(tree)
        code = compile(tree, "<formula>", "eval")
        return eval(code, self.namespace(sheet_id))

    def namespace(self, sheet_id):
        # Each cell gets its own copy, so a formula that rebinds a name (with :=) changes no other.
        names = dict(self.functions)
        names["__builtins__"] = dict(self.builtins)
        names["_SHEET"] = sheet_id
        names["cell"] = lambda address, sheet=sheet_id: self.reference(sheet, address)
        names["cells"] = lambda text, sheet=sheet_id: self.range(sheet, text)
        return names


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


def office_to_python(expression):
    if expression.startswith("of:="):
        expression = expression[4:]
    elif expression.startswith("="):
        expression = expression[1:]
    expression = OFFICE_BRACKETS.sub(bracket_reference, expression)
    expression = expression.replace("_xlfn.", "")
    tokens = [token for token in OFFICE_TOKEN.findall(expression) if not token.isspace()]
    out = []
    i = 0
    while i < len(tokens):
        token = tokens[i]
        sheet = "_SHEET"
        if (i + 2 < len(tokens) and tokens[i + 1] in ("!", ".")
                and looks_like_address(tokens[i + 2])):
            name = token[1:-1].replace("''", "'") if token.startswith("'") else token
            sheet = repr(name)
            i += 2
            token = tokens[i]
        if looks_like_address(token):
            if i + 2 < len(tokens) and tokens[i + 1] == ":" and looks_like_address(tokens[i + 2]):
                out.append("_RANGE(%s,%r,%r)" % (sheet, token, tokens[i + 2]))
                i += 3
            else:
                out.append("_REF(%s,%r)" % (sheet, token))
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
        else:
            out.append(OFFICE_OPERATORS.get(token, token))
        i += 1
    return "".join(out)


OUTPUT_JSON = json.dumps(Workbook(json.loads(INPUT_JSON)).evaluate_all(), allow_nan=False)
