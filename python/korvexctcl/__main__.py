"""``python -m korvexctcl``: the ``korvex-recon`` command."""
import sys

from .cli import main

sys.exit(main())
