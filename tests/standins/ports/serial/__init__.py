"""A stand-in for pyserial's port listing: the machines that run the tests have
no boards attached, so the ports come from TAVRO_STANDIN_PORTS instead.

TAVRO_STANDIN_PORTS     JSON list of [device, description] pairs
TAVRO_STANDIN_PORTS_EXIT  exit with this status before listing anything
"""
