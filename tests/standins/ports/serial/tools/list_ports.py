"""comports() as pyserial offers it, with the ports a test chose."""
import json
import os
import sys


class ListPortInfo:
    def __init__(self, device, description):
        self.device = device
        self.name = os.path.basename(device)
        self.description = description
        self.hwid = "n/a"


def comports(include_links=False):
    status = os.environ.get("TAVRO_STANDIN_PORTS_EXIT")
    if status:
        sys.stderr.write("serial stand-in: failing on purpose\n")
        sys.exit(int(status))
    return [ListPortInfo(device, desc) for device, desc in json.loads(os.environ.get("TAVRO_STANDIN_PORTS", "[]"))]
