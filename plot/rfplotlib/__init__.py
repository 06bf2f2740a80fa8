"""rfplotlib: reading the simulator's data trees and drawing them, for the rfplot command
(its file reader, datafiles, also serves rfscale)."""


class RfplotError(Exception):
    """A problem the user can fix (missing directory, bad data file, unwritable image).

    The message is one line; `status` is the exit status the command ends with.
    """

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status
