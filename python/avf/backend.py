"""xarray's engine "avf" (AvfBackendEntrypoint): xr.open_dataset(path, engine="avf") opens the file
through the store (avf.store), and so does xr.open_dataset(store, engine="avf") with a store that
avf.open_dataset or avf.open_mfdataset opened."""

from __future__ import annotations

import os as _os
import re as _re
from collections.abc import Iterable
from typing import Any

import xarray as _xr
from xarray.backends import BackendEntrypoint as _BackendEntrypoint

from ._arguments import _fspath
from .reader import _open_regular
from .store import AvfStore

__all__ = ["AvfBackendEntrypoint", "looks_like_avf"]


def looks_like_avf(path: str | bytes | _os.PathLike) -> bool:
    """Whether the file begins as an AVF file does: "HDR " and the record length in decimal.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    bool
        False too for a path that cannot be opened or is no regular file.
    """
    try:
        with _open_regular(_fspath(path, "path")) as f:
            head = f.read(16)
    except (OSError, TypeError, ValueError):
        return False
    return head[:4] == b"HDR " and head[4:16].split()[:1] != [] and head[4:16].split()[0].isdigit()


def _names(drop_variables: str | Iterable[str] | None) -> set[Any]:
    """The names of drop_variables, taken as Dataset.drop_vars takes them: a str (or any other
    single name) is one name."""
    if drop_variables is None:
        return set()
    if isinstance(drop_variables, str) or not isinstance(drop_variables, Iterable):
        return {drop_variables}
    return set(drop_variables)


def _source(path: str | bytes) -> str | None:
    """The data set's encoding["source"] for its first file, as xarray gives it to a data set it
    opens from a path: local paths made absolute, bytes none."""
    if not isinstance(path, str):
        return None
    if _re.search(r"^[a-z][a-z0-9]*(\://|\:\:)", path):
        return path
    return _os.path.abspath(_os.path.expanduser(path))


class AvfBackendEntrypoint(_BackendEntrypoint):
    """xarray's engine "avf": xr.open_dataset(path, engine="avf")."""

    description = "AVF visibility files, read lazily and checked record by record"
    # The project publishes no web page of its own: help(avf.dataset) is the documentation.
    url = ""
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj: str | bytes | _os.PathLike | AvfStore, *,
                     drop_variables: str | Iterable[str] | None = None) -> _xr.Dataset:
        """The file, or the files of a store, as a Dataset (see avf.dataset).

        Parameters
        ----------
        filename_or_obj : str, bytes, os.PathLike or AvfStore
            A path: the file is opened, its records checked (with read()'s AvfWarning for those
            left out). A store: its files, as opened (avf.open_mfdataset opens several files of
            one configuration as one store).
        drop_variables : str, iterable of str or None
            Variables and coordinates left out; names the data set does not have are ignored.

        Returns
        -------
        xarray.Dataset
            The data set; closing it closes the store.
        """
        if isinstance(filename_or_obj, AvfStore):
            store = filename_or_obj
        else:
            store = AvfStore([_fspath(filename_or_obj, "filename_or_obj")])
        try:
            dropped = _names(drop_variables)
            variables = {k: v for k, v in store.get_variables().items() if k not in dropped}
            coord_names = set(store.get_coord_names())
            ds = _xr.Dataset({k: v for k, v in variables.items() if k not in coord_names},
                             coords={k: v for k, v in variables.items() if k in coord_names},
                             attrs=store.get_attrs())
            source = _source(store.paths[0])
            if source is not None:
                ds.encoding["source"] = source
        except BaseException:
            store.close()
            raise
        ds.set_close(store.close)
        return ds

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        """Whether xarray may open it with this engine.

        Parameters
        ----------
        filename_or_obj : any
            What xr.open_dataset was given.

        Returns
        -------
        bool
            True for a store, and for a path of a file that begins as an AVF file does
            (looks_like_avf).
        """
        if isinstance(filename_or_obj, AvfStore):
            return True
        try:
            return looks_like_avf(filename_or_obj)
        except Exception:
            return False
