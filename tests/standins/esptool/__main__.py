import esptool

if __name__ == "__main__":
    esptool._main()
