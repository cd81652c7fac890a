/* Orvalink skin: a light, flat look. */
QWidget {
    color: #1f2933;
}
/* What cannot be used now reads so, in every menu and control. */
QWidget:disabled, QMenu::item:disabled {
    color: #9aa5b1;
}
QPushButton {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #fdfdfd, stop:1 #e4e9ef);
    border: 1px solid #a9b4c0;
    border-radius: 5px;
    padding: 2px 8px;
}
QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #d6e6f7);
    border-color: #2f74c0;
}
QPushButton:pressed {
    background: #c5d9ef;
}
QTreeView {
    background: #ffffff;
    border: 1px solid #a9b4c0;
    border-radius: 3px;
    selection-background-color: #2f74c0;
    selection-color: #ffffff;
    alternate-background-color: #f4f7fa;
    /* Up sites that are no real site (parked, placeholder, …): italic, in this colour. */
    qproperty-mutedColor: #8a939d;
}
QHeaderView::section {
    background: #e9eef3;
    border: none;
    border-bottom: 1px solid #a9b4c0;
    padding: 3px 6px;
    font-weight: bold;
}
QProgressBar {
    border: 1px solid #a9b4c0;
    border-radius: 5px;
    background: #ffffff;
    text-align: center;
}
QProgressBar::chunk {
    background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6fb3ff, stop:1 #2f74c0);
    border-radius: 4px;
}
QToolTip {
    background: #fffbe6;
    color: #1f2933;
    border: 1px solid #c9b458;
}
