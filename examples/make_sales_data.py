#!/usr/bin/env python3
"""Writes examples/sales.csv, the sales data set of the ZELL example: 4,000 sales of a made-up company,
one per line, with REGION, PRODUCT, CHANNEL, YEAR, AMOUNT (in euros) and QUANTITY. Amounts are missing
on a few returns. The same seed always gives the same file."""
import os
import random

REGIONS = {"North": 1.10, "South": 0.95, "East": 1.00, "West": 1.20}
PRODUCTS = {"Kettle": 39.0, "Toaster": 55.0, "Blender": 89.0, "Mixer": 149.0, "Grinder": 64.0}
CHANNELS = {"Store": 1.00, "Web": 0.92, "Phone": 1.05}
YEARS = (2022, 2023, 2024, 2025)


def main():
    rng = random.Random(29)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sales.csv")
    with open(path, "w") as f:
        f.write("REGION,PRODUCT,CHANNEL,YEAR,AMOUNT,QUANTITY\n")
        for _ in range(4000):
            region = rng.choice(list(REGIONS))
            product = rng.choice(list(PRODUCTS))
            channel = rng.choices(list(CHANNELS), weights=(5, 4, 1))[0]
            year = rng.choice(YEARS)
            quantity = rng.randint(1, 12)
            price = PRODUCTS[product] * REGIONS[region] * CHANNELS[channel] * (1 + 0.03 * (year - 2022))
            amount = round(quantity * price * rng.gauss(1.0, 0.08), 2)
            f.write("%s,%s,%s,%d,%s,%d\n" % (region, product, channel, year,
                                             "" if rng.random() < 0.01 else "%.2f" % amount, quantity))


if __name__ == "__main__":
    main()
