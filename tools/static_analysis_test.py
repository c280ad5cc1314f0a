"""The startTask rule of tools/static_analysis.py fires on a task that captures by reference,
and not on the program as it is: a rule that matched nothing (the function renamed, or moved
into a namespace) would pass forever."""
import json

from tools import static_analysis as sa

SOURCE = sa.ROOT / "escape" / "closure_escape.cpp"


def test_the_start_task_rule_fires_only_on_a_task_that_captures_by_reference(tmp_path):
    build = sa.configure(tmp_path / "build")
    commands = json.loads((build / "compile_commands.json").read_text(encoding="utf-8"))
    text = SOURCE.read_text(encoding="utf-8")
    assert "startTask([value]" in text, "no task of the program's to plant [&value] in"
    for name, planted, fires in (("as_it_is", text, False),
                                 ("by_reference", text.replace("startTask([value]", "startTask([&value]"), True)):
        folder = tmp_path / name
        folder.mkdir()
        copy = folder / SOURCE.name
        copy.write_text(planted, encoding="utf-8")
        own = [dict(c, file=str(copy), command=c["command"].replace(str(SOURCE), str(copy)))
               for c in commands if c["file"] == str(SOURCE)]
        assert own, "no compile command for the program's file"
        (folder / "compile_commands.json").write_text(json.dumps(own), encoding="utf-8")
        status, out = sa.start_task_rule(folder, copy)
        assert status == 0, out
        assert (sa.FIRES in out) == fires, f"{name}:\n{out}"
