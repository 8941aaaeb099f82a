# Writes the budget workbook's formula input and the formula program's answer for it, as typed
# into a spreadsheet by hand: run once; the files are committed.
import json

items = [("Rent", "1450", "1450"), ("Groceries", "520", "487.35"), ("Utilities", "180", "193.8"),
         ("Transport", "120", "96.5"), ("Insurance", "95.5", "95.5"),
         ("Eating out", "150", "212.4")]
cells = {}
values = {}

def cell(address, source, text=False, formula=False, bold=False, fmt="", value=None):
    cells[address] = {"source": source, "text": text, "officeFormula": formula,
                      "style": {"bold": bold, "italic": False, "color": None, "fill": None,
                                "numberFormat": fmt}}
    if value is not None:
        values[address] = {"value": value}

for column, name in zip("ABCD", ["Item", "Budget", "Spent", "Share"]):
    cell(column + "1", name, text=True, bold=True, value=name)
total_budget = sum(float(b) for _, b, _ in items)
total_spent = sum(float(s) for _, _, s in items)
for i, (name, budget, spent) in enumerate(items):
    r = str(i + 2)
    cell("A" + r, name, text=True, value=name)
    cell("B" + r, budget, fmt="$0.00", value=float(budget))
    cell("C" + r, spent, fmt="$0.00", value=float(spent))
    cell("D" + r, "=C" + r + "/C$8", formula=True, fmt="0.00%", value=float(spent) / 2535.55)
cell("A8", "Total", text=True, bold=True, value="Total")
cell("B8", "=SUM(B2:B7)", formula=True, bold=True, fmt="$0.00", value=2515.5)
cell("C8", "=SUM(C2:C7)", formula=True, bold=True, fmt="$0.00", value=2535.55)
cell("D8", "=C8/B8", bold=True, fmt="0%", value=2535.55 / 2515.5)
cell("A10", "Left over", text=True, value="Left over")
cell("B10", "=B8-C8", fmt="$0.00", value=2515.5 - 2535.55)
cell("C10", "=1/0")

with open("budget-input.json", "w") as f:
    f.write(json.dumps({"sheets": [{"id": "e1-0", "name": "Budget", "cells": cells}]},
                       indent=2, sort_keys=True) + "\n")
with open("budget-values.json", "w") as f:
    f.write(json.dumps({"e1-0": values}, indent=2) + "\n")
