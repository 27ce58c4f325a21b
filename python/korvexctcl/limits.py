"""What the library's entry points can take: sizes its staging arrays hold and its 32-bit
arithmetic reaches, and the dtypes of the arrays passed in place."""
import numpy as np

MAX_RAW_SAMPLES = 2048  # raw samples per channel; every channel is conditioned into 2048
# The conditioning subtracts each channel's sample 150 from the later ones.
MIN_RAW_SAMPLES = 151
MAX_PIPELINE_CHANNELS = 1024  # the pipeline's and the resampling's staging arrays hold 1024 columns
MAX_DECONV_CHANNELS = (2**31 - 1) // (MAX_RAW_SAMPLES * 4)  # buffer sizes in 32-bit arithmetic
MAX_IMAGE_SIDE = 23170  # n * n * 4 bytes must stay below 2**31

UINT16 = np.dtype(np.uint16)
FLOAT32 = np.dtype(np.float32)
