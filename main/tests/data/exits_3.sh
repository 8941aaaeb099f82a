#!/bin/sh
# A served copy that ends at once with status 3.
exit 3
