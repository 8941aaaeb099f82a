#!/usr/bin/python3
"""Draws invoices.png and invoices.jpg, the text recognition tests' pictures: "Invoices 2024" in
DejaVu Sans at 32 px, drawn at (40, 30) on a white 600 x 160 picture. Run once; the pictures are
kept beside it."""

import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

picture = Image.new("RGB", (600, 160), "white")
draw = ImageDraw.Draw(picture)
font = ImageFont.truetype(FONT, 32)
draw.text((40, 30), "Invoices 2024", font=font, fill="black")
print("text box", draw.textbbox((40, 30), "Invoices 2024", font=font))
picture.save(os.path.join(HERE, "invoices.png"), optimize=True)
picture.save(os.path.join(HERE, "invoices.jpg"), quality=90)
