x = '''\
def no():
'''
def test_yes(a=\
    1): ...
