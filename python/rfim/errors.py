"""The error of the data-file reader and of the commands rfplot and rfscale."""


class RfplotError(Exception):
    """A problem the user can fix (missing directory, bad data file, unwritable image).

    The message is one line; `status` is the exit status the command ends with.
    """

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status
