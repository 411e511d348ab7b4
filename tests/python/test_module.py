import quarvel


def test_version_and_all():
    assert quarvel.__version__ == "1.2642.0"
    assert quarvel.__all__[-1] == "__version__" or "__version__" in quarvel.__all__
